#include "MediaObjectImpl.h"

#include <cstring>

namespace {
using Hold = ScopedLock<CriticalSection>;
constexpr DWORD kStreams = 1;
}  // namespace

MediaObjectImpl::~MediaObjectImpl() {
  if (inputSet_) MoFreeMediaType(&input_);
  if (outputSet_) MoFreeMediaType(&output_);
}

bool MediaObjectImpl::IsSameMediaType(const DMO_MEDIA_TYPE* a, const DMO_MEDIA_TYPE* b) {
  if (!IsEqualGUID(a->majortype, b->majortype) || !IsEqualGUID(a->subtype, b->subtype)) return false;
  if (a->lSampleSize != b->lSampleSize || !IsEqualGUID(a->formattype, b->formattype)) return false;
  if (a->cbFormat != b->cbFormat) return false;
  if (a->cbFormat == 0) return true;
  if (a->pbFormat == nullptr || b->pbFormat == nullptr) return false;
  return std::memcmp(a->pbFormat, b->pbFormat, a->cbFormat) == 0;
}

STDMETHODIMP MediaObjectImpl::GetStreamCount(DWORD* inputs, DWORD* outputs) {
  if (!inputs || !outputs) return E_POINTER;
  *inputs = kStreams;
  *outputs = kStreams;
  return S_OK;
}

STDMETHODIMP MediaObjectImpl::GetInputStreamInfo(DWORD stream, DWORD* flags) {
  Hold hold(lock_);
  if (stream >= kStreams) return kDmoInvalidStreamIndex;
  if (!flags) return E_POINTER;
  return InternalGetInputStreamInfo(stream, flags);
}

STDMETHODIMP MediaObjectImpl::GetOutputStreamInfo(DWORD stream, DWORD* flags) {
  Hold hold(lock_);
  if (stream >= kStreams) return kDmoInvalidStreamIndex;
  if (!flags) return E_POINTER;
  return InternalGetOutputStreamInfo(stream, flags);
}

HRESULT MediaObjectImpl::InternalGetInputStreamInfo(DWORD, DWORD* flags) {
  *flags = kWholeFixedSizeSamples;
  return S_OK;
}

HRESULT MediaObjectImpl::InternalGetOutputStreamInfo(DWORD, DWORD* flags) {
  *flags = kWholeFixedSizeSamples;
  return S_OK;
}

STDMETHODIMP MediaObjectImpl::GetInputType(DWORD stream, DWORD typeIndex, DMO_MEDIA_TYPE* type) {
  Hold hold(lock_);
  if (stream >= kStreams) return kDmoInvalidStreamIndex;
  return InternalGetInputType(stream, typeIndex, type);
}

STDMETHODIMP MediaObjectImpl::GetOutputType(DWORD stream, DWORD typeIndex, DMO_MEDIA_TYPE* type) {
  Hold hold(lock_);
  if (stream >= kStreams) return kDmoInvalidStreamIndex;
  return InternalGetOutputType(stream, typeIndex, type);
}

HRESULT MediaObjectImpl::SetType(bool input, DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags) {
  Hold hold(lock_);
  if (stream >= kStreams) return kDmoInvalidStreamIndex;
  if (flags & ~static_cast<DWORD>(DMO_SET_TYPEF_TEST_ONLY | DMO_SET_TYPEF_CLEAR)) return E_INVALIDARG;
  DMO_MEDIA_TYPE& stored = input ? input_ : output_;
  bool& set = input ? inputSet_ : outputSet_;
  if (flags & DMO_SET_TYPEF_CLEAR) {
    if (set) MoFreeMediaType(&stored);
    set = false;
    // Streaming needs both types: what was allocated for them goes too.
    if (resourcesAllocated_) {
      resourcesAllocated_ = false;
      InternalFlush();
      InternalFreeStreamingResources();
    }
    return S_OK;
  }
  if (!type) return E_POINTER;
  HRESULT hr = input ? InternalCheckInputType(stream, type) : InternalCheckOutputType(stream, type);
  if (FAILED(hr) || (flags & DMO_SET_TYPEF_TEST_ONLY)) return hr;
  DMO_MEDIA_TYPE copy{};
  hr = MoCopyMediaType(&copy, type);
  if (FAILED(hr)) return hr;
  if (set) MoFreeMediaType(&stored);
  stored = copy;
  set = true;
  return S_OK;
}

STDMETHODIMP MediaObjectImpl::SetInputType(DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags) {
  return SetType(true, stream, type, flags);
}

STDMETHODIMP MediaObjectImpl::SetOutputType(DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags) {
  return SetType(false, stream, type, flags);
}

HRESULT MediaObjectImpl::GetCurrentType(bool input, DWORD stream, DMO_MEDIA_TYPE* type) {
  Hold hold(lock_);
  if (stream >= kStreams) return kDmoInvalidStreamIndex;
  if (!type) return E_POINTER;
  if (!(input ? inputSet_ : outputSet_)) return kDmoTypeNotSet;
  return MoCopyMediaType(type, input ? &input_ : &output_);
}

STDMETHODIMP MediaObjectImpl::GetInputCurrentType(DWORD stream, DMO_MEDIA_TYPE* type) {
  return GetCurrentType(true, stream, type);
}

STDMETHODIMP MediaObjectImpl::GetOutputCurrentType(DWORD stream, DMO_MEDIA_TYPE* type) {
  return GetCurrentType(false, stream, type);
}

STDMETHODIMP MediaObjectImpl::GetInputSizeInfo(DWORD stream, DWORD* size, DWORD* lookahead, DWORD* alignment) {
  Hold hold(lock_);
  if (stream >= kStreams) return kDmoInvalidStreamIndex;
  if (!size || !lookahead || !alignment) return E_POINTER;
  if (!inputSet_) return kDmoTypeNotSet;
  return InternalGetInputSizeInfo(stream, size, lookahead, alignment);
}

STDMETHODIMP MediaObjectImpl::GetOutputSizeInfo(DWORD stream, DWORD* size, DWORD* alignment) {
  Hold hold(lock_);
  if (stream >= kStreams) return kDmoInvalidStreamIndex;
  if (!size || !alignment) return E_POINTER;
  if (!outputSet_) return kDmoTypeNotSet;
  return InternalGetOutputSizeInfo(stream, size, alignment);
}

STDMETHODIMP MediaObjectImpl::GetInputMaxLatency(DWORD stream, REFERENCE_TIME* latency) {
  Hold hold(lock_);
  if (stream >= kStreams) return kDmoInvalidStreamIndex;
  return InternalGetInputMaxLatency(stream, latency);
}

HRESULT MediaObjectImpl::InternalGetInputMaxLatency(DWORD, REFERENCE_TIME* latency) {
  if (!latency) return E_POINTER;
  *latency = inputMaxLatency_;
  return S_OK;
}

HRESULT MediaObjectImpl::InternalSetInputMaxLatency(DWORD, REFERENCE_TIME latency) {
  inputMaxLatency_ = latency;
  return S_OK;
}

STDMETHODIMP MediaObjectImpl::SetInputMaxLatency(DWORD stream, REFERENCE_TIME latency) {
  Hold hold(lock_);
  if (stream >= kStreams) return kDmoInvalidStreamIndex;
  return InternalSetInputMaxLatency(stream, latency);
}

STDMETHODIMP MediaObjectImpl::Flush() {
  Hold hold(lock_);
  if (!TypesSet() || flushed_) return S_OK;
  flushed_ = true;
  return InternalFlush();
}

STDMETHODIMP MediaObjectImpl::Discontinuity(DWORD stream) {
  Hold hold(lock_);
  if (stream >= kStreams) return kDmoInvalidStreamIndex;
  if (!TypesSet()) return kDmoTypeNotSet;
  if (InternalAcceptingInput(stream) != S_OK) return kDmoNotAccepting;
  return InternalDiscontinuity(stream);
}

HRESULT MediaObjectImpl::EnsureStreamingResources() {
  if (resourcesAllocated_) return S_OK;
  HRESULT hr = InternalAllocateStreamingResources();
  if (SUCCEEDED(hr)) resourcesAllocated_ = true;
  return hr;
}

STDMETHODIMP MediaObjectImpl::AllocateStreamingResources() {
  Hold hold(lock_);
  if (!TypesSet()) return kDmoTypeNotSet;
  return EnsureStreamingResources();
}

STDMETHODIMP MediaObjectImpl::FreeStreamingResources() {
  Hold hold(lock_);
  if (!resourcesAllocated_) return S_OK;
  resourcesAllocated_ = false;
  InternalFlush();
  return InternalFreeStreamingResources();
}

STDMETHODIMP MediaObjectImpl::GetInputStatus(DWORD stream, DWORD* flags) {
  Hold hold(lock_);
  if (stream >= kStreams) return kDmoInvalidStreamIndex;
  if (!flags) return E_POINTER;
  *flags = 0;
  if (!TypesSet()) return kDmoTypeNotSet;
  if (InternalAcceptingInput(stream) == S_OK) *flags = DMO_INPUT_STATUSF_ACCEPT_DATA;
  return S_OK;
}

STDMETHODIMP MediaObjectImpl::ProcessInput(DWORD stream, IMediaBuffer* buffer, DWORD flags, REFERENCE_TIME time,
                                           REFERENCE_TIME length) {
  Hold hold(lock_);
  if (stream >= kStreams) return kDmoInvalidStreamIndex;
  if (!buffer) return E_POINTER;
  const DWORD known = DMO_INPUT_DATA_BUFFERF_SYNCPOINT | DMO_INPUT_DATA_BUFFERF_TIME | DMO_INPUT_DATA_BUFFERF_TIMELENGTH;
  if (flags & ~known) return E_INVALIDARG;
  if (!TypesSet()) return kDmoTypeNotSet;
  HRESULT hr = EnsureStreamingResources();
  if (FAILED(hr)) return hr;
  if (InternalAcceptingInput(stream) != S_OK) return kDmoNotAccepting;
  flushed_ = false;
  return InternalProcessInput(stream, buffer, flags, time, length);
}

STDMETHODIMP MediaObjectImpl::ProcessOutput(DWORD flags, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers,
                                            DWORD* status) {
  Hold hold(lock_);
  if (flags & ~static_cast<DWORD>(DMO_PROCESS_OUTPUT_DISCARD_WHEN_NO_BUFFER)) return E_INVALIDARG;
  if (count != kStreams) return E_INVALIDARG;
  if (!buffers || !status) return E_POINTER;
  *status = 0;
  if (!TypesSet()) return kDmoTypeNotSet;
  for (DWORD i = 0; i < count; ++i) buffers[i].dwStatus = 0;
  HRESULT hr = EnsureStreamingResources();
  if (FAILED(hr)) return hr;
  return InternalProcessOutput(flags, count, buffers, status);
}

STDMETHODIMP MediaObjectImpl::Lock(LONG lock) {
  if (lock) {
    lock_.Enter();
    ++externalLocks_;
    return S_OK;
  }
  Hold hold(lock_);
  if (externalLocks_ == 0) return E_UNEXPECTED;  // an unlock without a lock must not break the lock
  --externalLocks_;
  lock_.Leave();
  return S_OK;
}
