// The decoder's Media Foundation face: IMFTransform over the media types, codec and decode step
// that it shares with the media-object face. Every call holds the transform lock; one input sample
// is held at a time, from ProcessInput to the ProcessOutput that decodes it (or a flush).
#include "CAudioDecoder.h"

#include <mferror.h>

#include "Log.h"

namespace {

// The transform's result codes by number (see the decoder's contract).
constexpr HRESULT kMfInvalidStreamNumber = static_cast<HRESULT>(0xC00D36B3);
constexpr HRESULT kMfTypeNotSet = static_cast<HRESULT>(0xC00D6D60);
constexpr HRESULT kMfNoMoreTypes = static_cast<HRESULT>(0xC00D36B9);
constexpr HRESULT kMfNotAccepting = static_cast<HRESULT>(0xC00D36B5);
// The usual answer once a held sample has been decoded: ProcessOutput returns it when nothing is
// held, and the caller should go on with ProcessInput.
constexpr HRESULT kMfNeedMoreInput = static_cast<HRESULT>(0xC00D6D72);
constexpr HRESULT kMfTypeWhileInputHeld = static_cast<HRESULT>(0xC00D36B4);
constexpr HRESULT kMfNullType = static_cast<HRESULT>(0xC00D36BD);
constexpr HRESULT kMfBufferTooSmall = static_cast<HRESULT>(0xC00D36B1);


}  // namespace

STDMETHODIMP CAudioDecoder::GetStreamLimits(DWORD* inputMin, DWORD* inputMax, DWORD* outputMin, DWORD* outputMax) {
  Locked hold(transformLock_);
  // The stream counts are fixed, so minimum and maximum are both 1 in each direction. A null
  // pointer is skipped, which lets a caller ask for just some of the limits.
  for (DWORD* p : {inputMin, inputMax, outputMin, outputMax})
    if (p) *p = 1;
  return S_OK;
}

STDMETHODIMP CAudioDecoder::GetInputStreamInfo(DWORD stream, MFT_INPUT_STREAM_INFO* info) {
  Locked hold(transformLock_);
  if (stream != 0) return kMfInvalidStreamNumber;
  if (!info) return E_POINTER;
  if (!transformInputType_) return kMfTypeNotSet;
  // This member belongs to the media-object base class, so both faces work with the same latency
  // value.
  info->hnsMaxLatency = inputMaxLatency_;
  info->dwFlags = kWholeFixedSizeSamples;
  info->cbSize = inputBlockSize_;
  info->cbMaxLookahead = 0;
  info->cbAlignment = 0;
  return S_OK;
}

STDMETHODIMP CAudioDecoder::GetOutputStreamInfo(DWORD stream, MFT_OUTPUT_STREAM_INFO* info) {
  Locked hold(transformLock_);
  if (stream != 0) return kMfInvalidStreamNumber;
  if (!info) return E_POINTER;
  if (!transformOutputType_) return kMfTypeNotSet;
  info->dwFlags = kWholeFixedSizeSamples;
  info->cbSize = outputBlockSize_;
  info->cbAlignment = 0;
  return S_OK;
}

// Builds the single type offered per direction. Index 0 yields a new type object and any higher
// index ends the enumeration. The out pointer is cleared before the stream and index checks, so
// those refusals leave the caller with null rather than a stale pointer.
HRESULT CAudioDecoder::AvailableType(bool input, DWORD stream, DWORD index, IMFMediaType** type) {
  Locked hold(transformLock_);
  if (!type) return E_INVALIDARG;
  *type = nullptr;
  if (stream != 0) return kMfInvalidStreamNumber;
  if (index != 0) return kMfNoMoreTypes;
  const MediaFoundationApi* mf = GetMediaFoundation();
  if (!mf) return E_FAIL;
  ComPtr<IMFMediaType> made;
  HRESULT hr = mf->CreateMediaType(made.Receive());
  // The type makers serve both faces. The null argument is the DMO type, so only the Media
  // Foundation type is filled in here.
  if (SUCCEEDED(hr)) hr = input ? MakeInputType(0, nullptr, made.Get()) : MakeOutputType(nullptr, made.Get());
  if (FAILED(hr)) return hr;
  *type = made.Detach();
  return S_OK;
}

STDMETHODIMP CAudioDecoder::GetInputAvailableType(DWORD stream, DWORD index, IMFMediaType** type) {
  return AvailableType(true, stream, index, type);
}

STDMETHODIMP CAudioDecoder::GetOutputAvailableType(DWORD stream, DWORD index, IMFMediaType** type) {
  return AvailableType(false, stream, index, type);
}

// A test-only request checks the type and changes nothing: topology loaders send them freely,
// also while the object streams.
STDMETHODIMP CAudioDecoder::SetInputType(DWORD stream, IMFMediaType* type, DWORD flags) {
  Locked hold(transformLock_);
  if (stream != 0) return kMfInvalidStreamNumber;
  if (!type) return kMfNullType;
  // The held bytes were accepted under the current type. Switching the codec now would make
  // ProcessOutput decode them as something else, so the caller must drain or flush first.
  if (heldSample_) return kMfTypeWhileInputHeld;
  AcceptedInput accepted;
  HRESULT hr = ValidateInputType(nullptr, type, &accepted);
  if (FAILED(hr) || (flags & MFT_SET_TYPE_TEST_ONLY)) return hr;
  // Reached only after validation succeeds, so a refused type leaves both the stored type and the
  // codec settings as they were. The two are replaced under one lock hold, so no other transform
  // call sees a new type with old settings.
  transformInputType_ = type;
  AcceptInput(accepted);
  return S_OK;
}

STDMETHODIMP CAudioDecoder::SetOutputType(DWORD stream, IMFMediaType* type, DWORD flags) {
  Locked hold(transformLock_);
  if (stream != 0) return kMfInvalidStreamNumber;
  if (!type) return kMfNullType;
  if (heldSample_) return kMfTypeWhileInputHeld;
  WAVEFORMATEX format{};
  HRESULT hr = ValidateOutputType(nullptr, type, &format);
  if (FAILED(hr) || (flags & MFT_SET_TYPE_TEST_ONLY)) return hr;
  transformOutputType_ = type;
  SetOutputFormat(format);
  return S_OK;
}

HRESULT CAudioDecoder::CurrentType(bool input, DWORD stream, IMFMediaType** type) {
  Locked hold(transformLock_);
  if (!type) return E_POINTER;
  if (stream != 0) return kMfInvalidStreamNumber;
  // The local pointer takes its own reference, which Detach then hands to the caller. The caller
  // must release it, and the member keeps its own.
  ComPtr<IMFMediaType> stored = input ? transformInputType_ : transformOutputType_;
  if (!stored) return kMfTypeNotSet;
  *type = stored.Detach();
  return S_OK;
}

STDMETHODIMP CAudioDecoder::GetInputCurrentType(DWORD stream, IMFMediaType** type) {
  return CurrentType(true, stream, type);
}

STDMETHODIMP CAudioDecoder::GetOutputCurrentType(DWORD stream, IMFMediaType** type) {
  return CurrentType(false, stream, type);
}

HRESULT CAudioDecoder::TransformGetInputStatus(DWORD stream, DWORD* flags) {
  Locked hold(transformLock_);
  if (!flags) return E_POINTER;
  if (stream != 0) return kMfInvalidStreamNumber;
  *flags = heldSample_ ? 0 : MFT_INPUT_STATUS_ACCEPT_DATA;
  return S_OK;
}

STDMETHODIMP CAudioDecoder::GetOutputStatus(DWORD* flags) {
  Locked hold(transformLock_);
  if (!flags) return E_POINTER;
  *flags = heldSample_ ? MFT_OUTPUT_STATUS_SAMPLE_READY : 0;
  return S_OK;
}

STDMETHODIMP CAudioDecoder::ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR) {
  Locked hold(transformLock_);
  // Only the held sample is dropped; both media types stay set, so input can follow at once. Other
  // messages are accepted and have no effect.
  if (message == MFT_MESSAGE_COMMAND_FLUSH) heldSample_.Reset();
  return S_OK;
}

STDMETHODIMP CAudioDecoder::ProcessInput(DWORD stream, IMFSample* sample, DWORD flags) {
  Locked hold(transformLock_);
  if (!sample) return E_POINTER;
  if (stream != 0) return kMfInvalidStreamNumber;
  if (flags != 0) return E_INVALIDARG;
  // Both types must be set before data is taken, because decoding needs the input's codec and the
  // output's format. The held-sample test keeps the single slot from being overwritten before its
  // data is decoded.
  if (!transformInputType_ || !transformOutputType_ || heldSample_) return kMfNotAccepting;
  // Only a reference is kept and nothing is decoded yet, so bad data or a small buffer shows up as
  // a failure of ProcessOutput, not of this call.
  heldSample_ = sample;
  return S_OK;
}

// Decodes one whole input buffer or nothing. Output is written from the start of the buffer and
// measured against its full capacity, not its current length.
HRESULT CAudioDecoder::ProcessSample(IMFMediaBuffer* input, IMFMediaBuffer* output, DWORD* decoded) {
  *decoded = 0;
  BYTE* outData = nullptr;
  BYTE* inData = nullptr;
  DWORD outMax = 0, outCurrent = 0, inLength = 0, inMax = 0;
  HRESULT hr = output->Lock(&outData, &outMax, &outCurrent);
  if (FAILED(hr)) return hr;
  hr = input->Lock(&inData, &inMax, &inLength);
  if (SUCCEEDED(hr)) {
    // Checked before decoding starts, so a refusal leaves the codec state untouched and the same
    // sample can be tried again with a larger buffer. For mu-law, 240 input bytes become 240
    // samples of 16 bits, so 480 bytes are needed.
    if (MaxDecodedBytes(inLength) > outMax) {
      SONVEL_LOG_ERROR("DoProcess", "Output buffer too small");
      hr = kMfBufferTooSmall;
    } else {
      hr = DoProcess(inData, outData, inLength, outMax, decoded);
    }
    input->Unlock();
  }
  if (FAILED(hr)) SONVEL_LOG_ERROR("", "Decompression failed");
  // A buffer that is reused must not carry its earlier bytes as this call's data.
  output->SetCurrentLength(SUCCEEDED(hr) ? *decoded : 0);
  output->Unlock();
  return hr;
}

STDMETHODIMP CAudioDecoder::ProcessOutput(DWORD flags, DWORD count, MFT_OUTPUT_DATA_BUFFER* samples, DWORD* status) {
  Locked hold(transformLock_);
  if (flags != 0) {
    SONVEL_LOG_ERROR("ProcessOutput", "Got invalid flag.");
    return E_INVALIDARG;
  }
  if (!samples || !status) return E_POINTER;
  // The caller must supply the output sample, with a buffer already in it; none is allocated here.
  if (count != 1 || !samples[0].pSample) return E_INVALIDARG;
  if (!heldSample_) return kMfNeedMoreInput;
  ComPtr<IMFMediaBuffer> input;
  ComPtr<IMFMediaBuffer> output;
  // A sample may be spread over several buffers; this joins them so the decoder sees one run of
  // bytes. On the output side only the first buffer is used.
  HRESULT hr = heldSample_->ConvertToContiguousBuffer(input.Receive());
  if (SUCCEEDED(hr)) hr = samples[0].pSample->GetBufferByIndex(0, output.Receive());
  DWORD decoded = 0;
  if (SUCCEEDED(hr)) {
    // The sample stays held when its output does not fit, so nothing is lost.
    hr = ProcessSample(input.Get(), output.Get(), &decoded);
    samples[0].dwStatus = 0;
    *status = 0;
  }
  if (SUCCEEDED(hr)) {
    LONGLONG duration = 0;
    if (FAILED(heldSample_->GetSampleDuration(&duration))) {
      uint64_t bitsPerSecond = uint64_t{outputFormat_.bitsPerSample} * outputFormat_.samplesPerSec;
      // The fallback duration is worked out from the decoded size in whole milliseconds, then
      // scaled to 100 ns units. With 480 bytes at 16 bits and 8000 Hz, 480 * 8000 / 128000 gives
      // 30 ms, or 300000 units. Dividing before the last multiplication drops any fraction of a
      // millisecond. A zero rate gives 0 instead of a division by zero.
      duration = bitsPerSecond ? static_cast<LONGLONG>(uint64_t{decoded} * 8000 / bitsPerSecond * 10000) : 0;
    }
    hr = samples[0].pSample->SetSampleDuration(duration);
  }
  LONGLONG time = 0;
  // An input without a time stamp is not an error: the failed query is ignored and no time is set
  // on the output.
  if (SUCCEEDED(hr) && SUCCEEDED(heldSample_->GetSampleTime(&time))) hr = samples[0].pSample->SetSampleTime(time);
  // Released last, because the duration and time above are read from it. After this the transform
  // accepts input again.
  if (SUCCEEDED(hr)) heldSample_.Reset();
  return hr;
}
