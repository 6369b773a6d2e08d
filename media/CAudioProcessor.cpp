// The resampling audio processor media object.
//
// Each held input buffer is up-sampled by zero insertion straight into the caller's output buffer,
// converted to floats, low-pass filtered in place and converted back with a gain equal to the
// factor. The filter's delay line runs on from one buffer to the next, so consecutive buffers form
// one continuous stream; it starts afresh after Flush or when the streaming resources are freed.
#include "CAudioProcessor.h"




#include <algorithm>
#include <cstring>

#include "MediaTypeGuids.h"
#include "diag/Log.h"
#include "siglib/dispatch/SigDispatch.h"
#include "siglib/fir/Fir.h"

constexpr DWORD CAudioProcessor::kOutputRates[];

namespace {

// Whole samples (1) and a fixed sample size (4), on both streams; mingw names neither flag.
constexpr DWORD kStreamFlags = 0x1 | 0x4;
constexpr DWORD kFormatBytes = sizeof(WAVEFORMATEX);  // 18
constexpr DWORD kOutputFlagsTimed = DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT | DMO_OUTPUT_DATA_BUFFERF_TIME;
constexpr LONGLONG kUnitsPerSecond = 10000000;  // REFERENCE_TIME units
constexpr DWORD kMaxPassSamples = 1u << 24;     // up-sampled samples of one pass at most

// Major type, subtype, format type and an 18-byte wave format present: the common shape of every
// type this object takes. Fills *format on success.
bool IsPcmWaveType(const DMO_MEDIA_TYPE* type, const WAVEFORMATEX** format) {
  if (!IsEqualGUID(type->majortype, MEDIATYPE_AudioStream)) return false;
  if (!IsEqualGUID(type->subtype, MEDIASUBTYPE_PcmTag)) return false;
  if (!IsEqualGUID(type->formattype, FORMATTYPE_WaveFormatEx)) return false;
  if (type->cbFormat != kFormatBytes || type->pbFormat == nullptr) return false;
  *format = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
  return true;
}

void MakeBareType(DMO_MEDIA_TYPE* type) {
  std::memset(type, 0, sizeof *type);
  type->majortype = MEDIATYPE_AudioStream;
  type->subtype = MEDIASUBTYPE_PcmTag;
  type->formattype = GUID_NULL;
}

}  // namespace

CAudioProcessor::CAudioProcessor() : MediaObjectImpl(ObjectLock()) {
  Log::Init("ZkAudioProc", "Zelk View Host");
  SONVEL_LOG_INFO("", "ZELK Audio Processor initializing");
}

CAudioProcessor::~CAudioProcessor() {
  InternalFreeStreamingResources();
  ReleaseHeldInput();
}

HRESULT CAudioProcessor::FinalConstruct() { return marshaler_.Create(ControllingUnknown()); }

void CAudioProcessor::FinalRelease() { marshaler_.Release(); }

HRESULT CAudioProcessor::InternalQueryInterface(REFIID iid, void** out) {
  static const InterfaceEntry entries[] = {
      COM_INTERFACE_ENTRY(IID_IAudioProcessor, CAudioProcessor, IAudioProcessor),
      COM_INTERFACE_ENTRY(IID_IDispatch, CAudioProcessor, IAudioProcessor),
      COM_INTERFACE_ENTRY(IID_ISupportErrorInfo, CAudioProcessor, ISupportErrorInfo),
      COM_INTERFACE_ENTRY(IID_IConnectionPointContainer, CAudioProcessor, IConnectionPointContainer),
      COM_INTERFACE_ENTRY(IID_IMediaObject, CAudioProcessor, IMediaObject),
  };
  HRESULT hr = QueryInterfaceFromTable(this, entries, iid, out);
  if (hr == E_NOINTERFACE) hr = marshaler_.QueryInterface(iid, out);
  return hr;
}

// ---- Media types ----

bool CAudioProcessor::IsSameMediaType(const DMO_MEDIA_TYPE* a, const DMO_MEDIA_TYPE* b) {
  if (!IsEqualGUID(a->majortype, b->majortype) || !IsEqualGUID(a->subtype, b->subtype)) return false;
  if (a->lSampleSize != b->lSampleSize || !IsEqualGUID(a->formattype, b->formattype)) return false;
  if (a->cbFormat != b->cbFormat) return false;
  if (a->cbFormat == 0) return true;
  if (a->pbFormat == nullptr || b->pbFormat == nullptr) return false;
  return std::memcmp(a->pbFormat, b->pbFormat, a->cbFormat) == 0;
}

DWORD CAudioProcessor::InputRate() const {
  const DMO_MEDIA_TYPE* in = InputType();
  const WAVEFORMATEX* format = nullptr;
  return in && IsPcmWaveType(in, &format) ? format->nSamplesPerSec : 0;
}

HRESULT CAudioProcessor::MakeInputType(DWORD typeIndex, DMO_MEDIA_TYPE* type) {
  if (typeIndex > 0) return kDmoNoMoreItems;
  if (type) MakeBareType(type);
  return S_OK;
}

HRESULT CAudioProcessor::MakeOutputType(DWORD typeIndex, DMO_MEDIA_TYPE* type) {
  const DWORD inRate = InputRate();
  if (inRate == 0) return MakeInputType(typeIndex, type);
  // Only rates above the input's are offered: the object up-samples and never passes through.
  DWORD rate = 0;
  DWORD seen = 0;
  for (DWORD r : kOutputRates) {
    if (r <= inRate || r % inRate != 0) continue;
    if (seen++ == typeIndex) {
      rate = r;
      break;
    }
  }
  if (rate == 0) return kDmoNoMoreItems;
  if (!type) return S_OK;
  const HRESULT hr = MoInitMediaType(type, kFormatBytes);
  if (FAILED(hr)) return hr;
  const DMO_MEDIA_TYPE* in = InputType();
  type->majortype = MEDIATYPE_AudioStream;
  type->subtype = MEDIASUBTYPE_PcmTag;
  type->bFixedSizeSamples = TRUE;
  type->bTemporalCompression = FALSE;
  type->lSampleSize = static_cast<ULONG>(static_cast<ULONGLONG>(in->lSampleSize) * rate / inRate);
  type->formattype = FORMATTYPE_WaveFormatEx;
  WAVEFORMATEX format;
  std::memcpy(&format, in->pbFormat, kFormatBytes);
  format.nSamplesPerSec = rate;
  format.nAvgBytesPerSec = format.nBlockAlign * rate;
  std::memcpy(type->pbFormat, &format, kFormatBytes);
  return S_OK;
}

HRESULT CAudioProcessor::ValidateInputType(const DMO_MEDIA_TYPE* type) {
  if (!type) return S_OK;
  const WAVEFORMATEX* f = nullptr;
  const char* refused = nullptr;
  if (!IsPcmWaveType(type, &f)) {
    refused = "not PCM audio with an 18-byte wave format";
  } else if (f->wFormatTag != WAVE_FORMAT_PCM) {
    refused = "format tag not PCM";
  } else if (f->nChannels != 1) {
    refused = "not mono";
  } else if (f->wBitsPerSample != 16) {
    // Every pass reads and writes 16-bit samples.
    refused = "not 16 bits per sample";
  } else if (f->nSamplesPerSec == 0) {
    refused = "sample rate 0";
  }
  if (refused) {
    SONVEL_LOG_ERROR("SetInputType", "Input type refused: %s", refused);
    return kDmoTypeNotAccepted;
  }
  return S_OK;
}

HRESULT CAudioProcessor::ValidateOutputType(const DMO_MEDIA_TYPE* type) {
  if (!type) return S_OK;
  // Compared with the input type that is set, not with one that was only tested.
  const WAVEFORMATEX* f = nullptr;
  const WAVEFORMATEX* in = nullptr;
  const char* refused = nullptr;
  if (!IsPcmWaveType(type, &f)) {
    refused = "not PCM audio with an 18-byte wave format";
  } else if (!InputType() || !IsPcmWaveType(InputType(), &in)) {
    refused = "no input type";
  } else if (f->wFormatTag != in->wFormatTag || f->nChannels != in->nChannels ||
             f->nBlockAlign != in->nBlockAlign || f->wBitsPerSample != in->wBitsPerSample) {
    refused = "sample format differs from the input's";
  } else if (f->nSamplesPerSec <= in->nSamplesPerSec || f->nSamplesPerSec % in->nSamplesPerSec != 0) {
    refused = "rate not a multiple above the input rate";
  }
  if (refused) {
    SONVEL_LOG_ERROR("SetOutputType", "Output type refused: %s", refused);
    return kDmoTypeNotAccepted;
  }
  factor_ = static_cast<int>(f->nSamplesPerSec / in->nSamplesPerSec);
  return S_OK;
}

HRESULT CAudioProcessor::InternalGetInputStreamInfo(DWORD, DWORD* flags) {
  *flags = kStreamFlags;
  return S_OK;
}

HRESULT CAudioProcessor::InternalGetOutputStreamInfo(DWORD, DWORD* flags) {
  *flags = kStreamFlags;
  return S_OK;
}

HRESULT CAudioProcessor::InternalGetInputType(DWORD, DWORD typeIndex, DMO_MEDIA_TYPE* type) {
  return MakeInputType(typeIndex, type);
}

HRESULT CAudioProcessor::InternalGetOutputType(DWORD, DWORD typeIndex, DMO_MEDIA_TYPE* type) {
  return MakeOutputType(typeIndex, type);
}

HRESULT CAudioProcessor::InternalCheckInputType(DWORD, const DMO_MEDIA_TYPE* type) {
  // Types are agreed input first, then output: to change the input, clear the output first.
  if (InputTypeSet() && !IsSameMediaType(type, InputType())) return kDmoTypeNotAccepted;
  if (OutputTypeSet() && !IsSameMediaType(type, OutputType())) return kDmoTypeNotAccepted;
  return ValidateInputType(type);
}

HRESULT CAudioProcessor::InternalCheckOutputType(DWORD, const DMO_MEDIA_TYPE* type) {
  if (OutputTypeSet() && !IsSameMediaType(type, OutputType())) return kDmoTypeNotAccepted;
  return ValidateOutputType(type);
}

HRESULT CAudioProcessor::InternalGetInputSizeInfo(DWORD, DWORD* size, DWORD* lookahead, DWORD* alignment) {
  *size = InputType() ? InputType()->lSampleSize : 0;
  *lookahead = 0;
  *alignment = 1;
  return S_OK;
}

HRESULT CAudioProcessor::InternalGetOutputSizeInfo(DWORD, DWORD* size, DWORD* alignment) {
  *size = OutputType() ? OutputType()->lSampleSize : 0;
  *alignment = 1;
  return S_OK;
}

// ---- Streaming ----

void CAudioProcessor::ReleaseHeldInput() {
  if (heldInput_) heldInput_->Release();
  heldInput_ = nullptr;
  inputData_ = nullptr;
  inputBytesLeft_ = 0;
}

HRESULT CAudioProcessor::InternalFlush() {
  ReleaseHeldInput();
  // Flushed data must not ring on into what follows: the next pass starts with zero history.
  FreeFilter();
  return S_OK;
}

HRESULT CAudioProcessor::InternalDiscontinuity(DWORD stream) {
  if (!TypesSet()) return kDmoTypeNotSet;
  if (stream != 0) return kDmoInvalidStreamIndex;
  return S_OK;
}

HRESULT CAudioProcessor::InternalAllocateStreamingResources() {
  inputMaxLatency_ = 0;
  return S_OK;
}

HRESULT CAudioProcessor::InternalFreeStreamingResources() {
  FreeFilter();
  ::SigFree(workFloats_);
  workFloats_ = nullptr;
  workCapacity_ = 0;
  return S_OK;
}

HRESULT CAudioProcessor::InternalAcceptingInput(DWORD) { return heldInput_ ? S_FALSE : S_OK; }

HRESULT CAudioProcessor::InternalProcessInput(DWORD, IMediaBuffer* buffer, DWORD flags, REFERENCE_TIME time,
                                              REFERENCE_TIME length) {
  BYTE* data = nullptr;
  DWORD bytes = 0;
  const HRESULT hr = buffer->GetBufferAndLength(&data, &bytes);
  if (FAILED(hr)) return hr;
  if (bytes == 0) return S_OK;
  buffer->AddRef();
  heldInput_ = buffer;
  inputData_ = data;
  inputBytesLeft_ = bytes;
  inputTimeValid_ = (flags & DMO_INPUT_DATA_BUFFERF_TIME) != 0;
  inputTimeLengthValid_ = inputTimeValid_ && (flags & DMO_INPUT_DATA_BUFFERF_TIMELENGTH) != 0;
  inputTimestamp_ = inputTimeValid_ ? time : 0;
  inputTimeLength_ = inputTimeLengthValid_ ? length : 0;
  return S_OK;
}

HRESULT CAudioProcessor::InternalProcessOutput(DWORD, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers, DWORD*) {
  if (count != 1 || !buffers || !buffers[0].pBuffer) return S_FALSE;
  DMO_OUTPUT_DATA_BUFFER& target = buffers[0];
  target.dwStatus = 0;
  if (!heldInput_) return S_FALSE;

  IMediaBuffer* out = target.pBuffer;
  out->AddRef();
  BYTE* outData = nullptr;
  DWORD outLength = 0, outMax = 0;
  HRESULT hr = out->GetBufferAndLength(&outData, &outLength);
  if (SUCCEEDED(hr)) hr = out->GetMaxLength(&outMax);
  if (FAILED(hr)) {
    out->Release();
    return hr;
  }

  // An odd last byte is no sample: it is dropped with the buffer once every whole sample is out.
  const DWORD samples = inputBytesLeft_ / 2;
  const DWORD room = outMax > outLength ? outMax - outLength : 0;
  const DWORD fits = room / (2 * static_cast<DWORD>(factor_));
  if (fits < samples) SONVEL_LOG_ERROR("DoProcess", "Output buffer too small");
  // A pass keeps its up-sampled length well inside the library's 32-bit counts; a longer buffer
  // comes out over several calls.
  const DWORD take = std::min({samples, fits, kMaxPassSamples / static_cast<DWORD>(factor_)});
  if (take < samples) target.dwStatus |= DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE;
  if (take > 0) {
    DWORD written = 0;
    hr = DoProcess(inputData_, take, outData + outLength, &written);
    if (FAILED(hr)) {
      // The input stays held; the caller sees the failure and may retry or flush.
      target.dwStatus = 0;
      out->Release();
      return hr;
    }
    out->SetLength(outLength + written);

    const DWORD inRate = InputRate();
    REFERENCE_TIME part = 0;
    if (inputTimeLengthValid_) {
      part = take == samples ? inputTimeLength_
                             : static_cast<REFERENCE_TIME>(static_cast<long double>(inputTimeLength_) * take / samples);
    } else if (inRate != 0) {
      part = static_cast<LONGLONG>(take) * kUnitsPerSecond / inRate;
    }
    if (inputTimeValid_) {
      target.dwStatus |= kOutputFlagsTimed;
      target.rtTimestamp = inputTimestamp_;
      if (inputTimeLengthValid_) {
        target.dwStatus |= DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH;
        target.rtTimelength = part;
        inputMaxLatency_ = std::max(inputMaxLatency_, part);
      }
    }
    inputTimestamp_ += part;
    if (inputTimeLengthValid_) inputTimeLength_ -= part;
    inputData_ += 2 * take;
    inputBytesLeft_ -= 2 * take;
  }
  if (take == samples) ReleaseHeldInput();
  out->Release();
  return S_OK;
}

// ---- The up-sampling pass ----

HRESULT CAudioProcessor::PrepareFilter() {
  if (firState_) return S_OK;
  firTaps_ = ::SigAllocDoubles(kTapCount);
  SigStatus st = ::FirDesignLowpass(0.5 / factor_, firTaps_, kTapCount, FirWindowHamming, 1);
  if (st == SigOk) st = ::FirStateCreate(&firState_, firTaps_, kTapCount, nullptr);
  if (st != SigOk) {
    SONVEL_LOG_ERROR("DoProcess", "Filter set-up failed (%d)", static_cast<int>(st));
    FreeFilter();
    return E_FAIL;
  }
  return S_OK;
}

void CAudioProcessor::FreeFilter() {
  if (firState_) ::FirStateDestroy(firState_);
  firState_ = nullptr;
  ::SigFree(firTaps_);
  firTaps_ = nullptr;
}

HRESULT CAudioProcessor::DoProcess(const BYTE* in, DWORD samples, BYTE* out, DWORD* bytes) {
  *bytes = 0;
  const HRESULT hr = PrepareFilter();
  if (FAILED(hr)) return hr;
  // Input sample k lands at output index phase + k * factor. The phase 2 that delays the output by
  // two samples needs a factor of 3 or more; factor 2 places its samples at phase 1.
  const int32_t phase = std::min(2, factor_ - 1);
  int16_t* pcm = reinterpret_cast<int16_t*>(out);
  int32_t length = 0;
  if (::UpsampleShort(reinterpret_cast<const int16_t*>(in), static_cast<int32_t>(samples), pcm, &length,
                         factor_, &phase) != SigOk) {
    return E_FAIL;
  }
  if (workCapacity_ < static_cast<DWORD>(length)) {
    ::SigFree(workFloats_);
    workFloats_ = ::SigAllocFloats(length);
    workCapacity_ = workFloats_ ? static_cast<DWORD>(length) : 0;
    if (!workFloats_) return E_OUTOFMEMORY;
  }
  if (::ConvertShortToFloat(pcm, workFloats_, length) != SigOk) return E_FAIL;
  if (::FirFilterInPlace(workFloats_, length, firState_) != SigOk) return E_FAIL;
  // The zero insertion divides the level by the factor; the conversion gives it back.
  if (::ConvertFloatToShortScaled(workFloats_, static_cast<float>(factor_), pcm, length, 0) != SigOk) {
    return E_FAIL;
  }
  *bytes = static_cast<DWORD>(length) * 2;
  return S_OK;
}
