#include "CAudioDecoder.h"

#include <mferror.h>

#include <algorithm>
#include <cstring>

#include "Log.h"
#include "MediaTypeGuids.h"

namespace {

// The transform's result codes by number (see the decoder's contract).
constexpr HRESULT kMfInvalidStreamNumber = static_cast<HRESULT>(0xC00D36B3);
constexpr HRESULT kMfTypeNotSet = static_cast<HRESULT>(0xC00D6D60);
constexpr HRESULT kMfNoMoreTypes = static_cast<HRESULT>(0xC00D36B9);
constexpr HRESULT kMfNotAccepting = static_cast<HRESULT>(0xC00D36B5);
constexpr HRESULT kMfNeedMoreInput = static_cast<HRESULT>(0xC00D6D72);
constexpr HRESULT kMfTypeWhileInputHeld = static_cast<HRESULT>(0xC00D36B4);
constexpr HRESULT kMfNullType = static_cast<HRESULT>(0xC00D36BD);
constexpr HRESULT kMfBufferTooSmall = static_cast<HRESULT>(0xC00D36B1);

constexpr DWORD kWholeFixedSamples = 5;  // whole samples, fixed sample size (both faces)
constexpr DWORD kDmoIncomplete = 0x1000000;
constexpr WORD kWaveFormatSize = 18;

using Hold = ScopedLock<CriticalSection>;

struct InputFormatEntry {
  WORD tag;
  DWORD bytesPerSec;
  WORD blockAlign;
};
// The input types offered, by index.
const InputFormatEntry kDecoderInputFormats[] = {
    {0x0007, 8000, 1}, {0x0014, 4000, 1}, {0x0040, 3000, 3},
    {0x01EF, 8000, 1}, {0x02EF, 4000, 1}, {0x03EF, 3000, 3},
};
constexpr DWORD kInputTypeCount = sizeof(kDecoderInputFormats) / sizeof(kDecoderInputFormats[0]);

WAVEFORMATEX InputWaveFormat(const InputFormatEntry& e) {
  WAVEFORMATEX f{};
  f.wFormatTag = e.tag;
  f.nChannels = 1;
  f.nSamplesPerSec = 8000;
  f.nAvgBytesPerSec = e.bytesPerSec;
  f.nBlockAlign = e.blockAlign;
  f.wBitsPerSample = 0;
  f.cbSize = 0;
  return f;
}

WAVEFORMATEX OutputWaveFormat() {
  WAVEFORMATEX f{};
  f.wFormatTag = 1;
  f.nChannels = 1;
  f.nSamplesPerSec = 8000;
  f.nAvgBytesPerSec = 16000;
  f.nBlockAlign = 2;
  f.wBitsPerSample = 16;
  return f;
}

// The codec type a subtype selects, or -1 for one the decoder does not take.
int CodecForSubtype(const GUID& subtype) {
  struct Row {
    GUID subtype;
    int codec;
  };
  static const Row rows[] = {
      {AudioSubtypeFromTag(0x0007), kCodecUlaw},    {AudioSubtypeFromTag(0x01EF), kCodecUlaw},
      {MEDIASUBTYPE_SonvelMulaw, kCodecUlaw},       {AudioSubtypeFromTag(0x0014), kCodecAdpcm32},
      {AudioSubtypeFromTag(0x02EF), kCodecAdpcm32}, {MEDIASUBTYPE_SonvelG726_32, kCodecAdpcm32},
      {AudioSubtypeFromTag(0x0040), kCodecAdpcm24}, {AudioSubtypeFromTag(0x03EF), kCodecAdpcm24},
      {MEDIASUBTYPE_SonvelG726_24, kCodecAdpcm24},
  };
  for (const Row& r : rows)
    if (IsEqualGUID(r.subtype, subtype)) return r.codec;
  return -1;
}

bool IsSameMediaType(const DMO_MEDIA_TYPE* a, const DMO_MEDIA_TYPE* b) {
  if (!IsEqualGUID(a->majortype, b->majortype) || !IsEqualGUID(a->subtype, b->subtype) ||
      a->lSampleSize != b->lSampleSize || !IsEqualGUID(a->formattype, b->formattype) || a->cbFormat != b->cbFormat)
    return false;
  if (a->cbFormat == 0) return true;
  return a->pbFormat && b->pbFormat && std::memcmp(a->pbFormat, b->pbFormat, a->cbFormat) == 0;
}

// The wave format from the audio attributes of a transform type; the rate and the channel count
// must be there.
HRESULT WaveFormatFromAttributes(IMFMediaType* type, WAVEFORMATEX* out) {
  UINT32 channels = 0, rate = 0, bits = 0, align = 0, bytesPerSec = 0;
  if (FAILED(type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels)) ||
      FAILED(type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate)))
    return MF_E_INVALIDMEDIATYPE;
  type->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &bits);
  type->GetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, &align);
  type->GetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, &bytesPerSec);
  GUID subtype = GUID_NULL;
  type->GetGUID(MF_MT_SUBTYPE, &subtype);
  *out = WAVEFORMATEX{};
  out->wFormatTag = static_cast<WORD>(subtype.Data1);
  out->nChannels = static_cast<WORD>(channels);
  out->nSamplesPerSec = rate;
  out->wBitsPerSample = static_cast<WORD>(bits);
  out->nBlockAlign = static_cast<WORD>(align);
  out->nAvgBytesPerSec = bytesPerSec;
  return S_OK;
}

// The wave format of a transform type, as Media Foundation converts it. Wine's conversion knows
// only PCM and float: for the coded subtypes the same fields are read from the attributes.
HRESULT WaveFormatOf(IMFMediaType* type, WAVEFORMATEX* out) {
  const MediaFoundationApi* mf = GetMediaFoundation();
  if (!mf) return E_FAIL;
  WAVEFORMATEX* format = nullptr;
  UINT32 size = 0;
  HRESULT hr = mf->CreateWaveFormatExFromMFMediaType(type, &format, &size, 0);
  if (hr == E_NOTIMPL) return WaveFormatFromAttributes(type, out);
  if (FAILED(hr)) return hr;
  if (!format || size < sizeof(WAVEFORMATEX) - sizeof(WORD)) {
    CoTaskMemFree(format);
    return E_FAIL;
  }
  *out = WAVEFORMATEX{};
  std::memcpy(out, format, std::min<UINT32>(size, sizeof(WAVEFORMATEX)));
  CoTaskMemFree(format);
  return S_OK;
}

}  // namespace

CAudioDecoder::CAudioDecoder() : MediaObjectImpl(ObjectLock()) {
  Log::Init("ZkAudioDecEmb", "Zelk View Host");
  SONVEL_LOG_INFO("", "G.7xx Audio Decoder initializing");
}

CAudioDecoder::~CAudioDecoder() {
  if (transformInputType_) transformInputType_->Release();
  if (transformOutputType_) transformOutputType_->Release();
  if (heldSample_) heldSample_->Release();
  InternalFreeStreamingResources();
  ReleaseHeldInput();
}

HRESULT CAudioDecoder::FinalConstruct() { return marshaler_.Create(ControllingUnknown()); }

void CAudioDecoder::FinalRelease() { marshaler_.Release(); }

HRESULT CAudioDecoder::InternalQueryInterface(REFIID iid, void** out) {
  static const InterfaceEntry entries[] = {
      COM_INTERFACE_ENTRY(IID_IAudioDecoder, CAudioDecoder, IAudioDecoder),
      COM_INTERFACE_ENTRY(IID_IDispatch, CAudioDecoder, IAudioDecoder),
      COM_INTERFACE_ENTRY(IID_ISupportErrorInfo, CAudioDecoder, ISupportErrorInfo),
      COM_INTERFACE_ENTRY(IID_IConnectionPointContainer, CAudioDecoder, IConnectionPointContainer),
      COM_INTERFACE_ENTRY(IID_IMediaObject, CAudioDecoder, IMediaObject),
      COM_INTERFACE_ENTRY(IID_IMFTransform, CAudioDecoder, IMFTransform),
      COM_INTERFACE_ENTRY(__uuidof(IAudioDecoderMode), CAudioDecoder, IAudioDecoderMode),
  };
  HRESULT hr = QueryInterfaceFromTable(this, entries, iid, out);
  if (hr == E_NOINTERFACE) hr = marshaler_.QueryInterface(iid, out);
  return hr;
}

STDMETHODIMP CAudioDecoder::SetDecoderMode(UINT32 codecType, UINT32 blockBytes) {
  Hold hold(ObjectLock());
  codecType_ = codecType;
  workBlockSize_ = blockBytes;
  return S_OK;
}

STDMETHODIMP CAudioDecoder::GetStreamCount(DWORD* inputs, DWORD* outputs) {
  Hold hold(transformLock_);
  if (inputs) *inputs = 1;
  if (outputs) *outputs = 1;
  return S_OK;
}

// ---- Media types (both faces) ----

// Both forms of one type: the media object's and the transform's.
static HRESULT FillTypes(const WAVEFORMATEX& format, const GUID& subtype, DWORD dmoSampleSize, DWORD mfSampleSize,
                  DMO_MEDIA_TYPE* dmoType, IMFMediaType* mfType) {
  if (dmoType) {
    HRESULT hr = MoInitMediaType(dmoType, kWaveFormatSize);
    if (FAILED(hr)) return hr;
    std::memcpy(dmoType->pbFormat, &format, kWaveFormatSize);
    dmoType->majortype = MEDIATYPE_AudioStream;
    dmoType->subtype = subtype;
    dmoType->formattype = FORMATTYPE_WaveFormatEx;
    dmoType->bFixedSizeSamples = TRUE;
    dmoType->bTemporalCompression = FALSE;
    dmoType->lSampleSize = dmoSampleSize;
  }
  if (mfType) {
    const MediaFoundationApi* mf = GetMediaFoundation();
    if (!mf) return E_FAIL;
    HRESULT hr = mf->InitMediaTypeFromWaveFormatEx(mfType, &format, kWaveFormatSize);
    if (SUCCEEDED(hr)) hr = mfType->SetGUID(MF_MT_MAJOR_TYPE, MEDIATYPE_AudioStream);
    if (SUCCEEDED(hr)) hr = mfType->SetGUID(MF_MT_SUBTYPE, subtype);
    if (SUCCEEDED(hr)) hr = mfType->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, 1);
    if (SUCCEEDED(hr)) hr = mfType->SetUINT32(MF_MT_SAMPLE_SIZE, mfSampleSize);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CAudioDecoder::MakeInputType(DWORD index, DMO_MEDIA_TYPE* dmoType, IMFMediaType* mfType) {
  workBlockSize_ = 480;
  const InputFormatEntry& entry = kDecoderInputFormats[index];
  return FillTypes(InputWaveFormat(entry), AudioSubtypeFromTag(entry.tag), inputBlockSize_, inputBlockSize_, dmoType,
                   mfType);
}

HRESULT CAudioDecoder::MakeOutputType(DMO_MEDIA_TYPE* dmoType, IMFMediaType* mfType) {
  return FillTypes(OutputWaveFormat(), MEDIASUBTYPE_PcmTag, inputBlockSize_, workBlockSize_, dmoType, mfType);
}

void CAudioDecoder::SetInputFormat(const WAVEFORMATEX& f) {
  inputFormat_ = AudioFormat{f.nChannels, f.nSamplesPerSec, f.wBitsPerSample, f.nBlockAlign, f.nAvgBytesPerSec};
  SONVEL_LOG_INFO("", "Input format: CANNELS: %i, FREQ: %i, BITS PER SAMPLE: %i, BYTE RATE: %i",
                  static_cast<int>(f.nChannels), static_cast<int>(f.nSamplesPerSec), static_cast<int>(f.wBitsPerSample),
                  static_cast<int>(f.nAvgBytesPerSec));
}

HRESULT CAudioDecoder::ValidateInputType(const DMO_MEDIA_TYPE* dmoType, IMFMediaType* mfType) {
  GUID subtype = GUID_NULL;
  WAVEFORMATEX format{};
  if (dmoType) {
    if (!IsEqualGUID(dmoType->majortype, MEDIATYPE_AudioStream)) return kDmoTypeNotAccepted;
    if (CodecForSubtype(dmoType->subtype) < 0) return kDmoTypeNotAccepted;
    if (!IsEqualGUID(dmoType->formattype, FORMATTYPE_WaveFormatEx) || dmoType->cbFormat != kWaveFormatSize ||
        !dmoType->pbFormat)
      return kDmoTypeNotAccepted;
    std::memcpy(&format, dmoType->pbFormat, kWaveFormatSize);
    subtype = dmoType->subtype;
  }
  if (mfType) {
    GUID major;
    if (SUCCEEDED(mfType->GetGUID(MF_MT_MAJOR_TYPE, &major)) && !IsEqualGUID(major, MEDIATYPE_AudioStream))
      return kDmoTypeNotAccepted;
    if (SUCCEEDED(mfType->GetGUID(MF_MT_SUBTYPE, &subtype)) && CodecForSubtype(subtype) < 0) return kDmoTypeNotAccepted;
    if (FAILED(WaveFormatOf(mfType, &format))) return kDmoTypeNotAccepted;
  }
  // The decoder makes one channel; interleaved codes would come out as one scrambled channel.
  if (format.nChannels > 1) return kDmoTypeNotAccepted;
  SetInputFormat(format);
  int codec = CodecForSubtype(subtype);
  if (codec < 0) return kDmoTypeNotAccepted;
  codecType_ = static_cast<UINT32>(codec);
  return S_OK;
}

HRESULT CAudioDecoder::ValidateOutputType(const DMO_MEDIA_TYPE* dmoType, IMFMediaType* mfType) {
  WAVEFORMATEX f{};
  if (dmoType) {
    if (!IsEqualGUID(dmoType->majortype, MEDIATYPE_AudioStream) || !IsEqualGUID(dmoType->subtype, MEDIASUBTYPE_PcmTag) ||
        !IsEqualGUID(dmoType->formattype, FORMATTYPE_WaveFormatEx) || dmoType->cbFormat != kWaveFormatSize ||
        !dmoType->pbFormat)
      return kDmoTypeNotAccepted;
    std::memcpy(&f, dmoType->pbFormat, kWaveFormatSize);
  }
  if (mfType) {
    GUID g;
    if (SUCCEEDED(mfType->GetGUID(MF_MT_MAJOR_TYPE, &g)) && !IsEqualGUID(g, MEDIATYPE_AudioStream))
      return kDmoTypeNotAccepted;
    if (SUCCEEDED(mfType->GetGUID(MF_MT_SUBTYPE, &g)) && !IsEqualGUID(g, MEDIASUBTYPE_PcmTag)) return kDmoTypeNotAccepted;
    if (FAILED(WaveFormatOf(mfType, &f))) return kDmoTypeNotAccepted;
  }
  // The output is always mono 16-bit PCM at 8000 Hz.
  if (f.wBitsPerSample != 16 || f.nChannels != 1 || f.nBlockAlign != f.nChannels * 2 || f.nSamplesPerSec != 8000 ||
      f.nAvgBytesPerSec != f.nBlockAlign * 8000u)
    return kDmoTypeNotAccepted;
  outputFormat_ = AudioFormat{f.nChannels, f.nSamplesPerSec, f.wBitsPerSample, f.nBlockAlign, f.nAvgBytesPerSec};
  return S_OK;
}

// ---- The decode step ----

uint64_t CAudioDecoder::MaxDecodedBytes(DWORD n) const {
  switch (codecType_) {
    case kCodecAdpcm32:
      return uint64_t{n} * 4;  // two 4-bit codes per byte
    case kCodecAdpcm24:
      return (uint64_t{n} * 8 + 2) / 3 * 2;  // up to two bits of an earlier byte may complete a code
    default:
      return uint64_t{n} * 2;
  }
}

DWORD CAudioDecoder::InputThatFits(DWORD n, DWORD space) const {
  if (MaxDecodedBytes(n) <= space) return n;
  // Whole groups keep the bit alignment of the G.726 codes: 3 bytes are 8 codes of 3 bits.
  DWORD fits;
  switch (codecType_) {
    case kCodecAdpcm32:
      fits = space / 4;
      break;
    case kCodecAdpcm24:
      fits = space / 16 * 3;
      break;
    default:
      fits = space / 2;
  }
  return std::min(fits, n);
}

REFERENCE_TIME CAudioDecoder::DurationOfOutput(DWORD bytes) const {
  if (outputFormat_.bytesPerSec == 0) return 0;
  return static_cast<REFERENCE_TIME>(uint64_t{bytes} * 10000000 / outputFormat_.bytesPerSec);
}

void CAudioDecoder::DestroyCodec() {
  if (!codec_) return;
  codec_->destroy(codecState_);
  CodecFree(codec_);
  codec_ = nullptr;
  codecState_ = nullptr;
}

void CAudioDecoder::ReleaseHeldInput() {
  if (heldInput_) heldInput_->Release();
  heldInput_ = nullptr;
  inputData_ = nullptr;
  inputRemaining_ = 0;
}

HRESULT CAudioDecoder::DoProcess(const BYTE* input, BYTE* output, DWORD n, DWORD capacity, DWORD* decoded) {
  if (!workMade_) {
    if (InitByteBuffer(&work_, workBlockSize_) != kCodecOk) return E_OUTOFMEMORY;
    workMade_ = true;
  }
  if (codec_ && codec_->type != codecType_) DestroyCodec();
  if (!codec_) {
    codec_ = CreateCodecOps(codecType_);
    if (!codec_) return E_OUTOFMEMORY;
    codecState_ = codec_->create();
    if (!codecState_) {
      CodecFree(codec_);
      codec_ = nullptr;
      return E_OUTOFMEMORY;
    }
  }
  uint64_t blockSize = codecType_ == kCodecAdpcm32   ? uint64_t{n} * 16
                       : codecType_ == kCodecAdpcm24 ? uint64_t{n} * 32 / 3
                                                     : uint64_t{n} * 4;
  if (blockSize == 0) blockSize = 1;  // the codec's output starts with a positive capacity
  if (blockSize > 0xFFFFFFFFu) return E_OUTOFMEMORY;
  if (blockSize != work_.capacity) {
    if (GrowByteBuffer(&work_, static_cast<uint32_t>(blockSize)) != kCodecOk) return E_OUTOFMEMORY;
  }
  workBlockSize_ = static_cast<DWORD>(blockSize);
  CodecByteBuffer in{const_cast<BYTE*>(input), 0, n, n};
  if (codec_->decode(&in, &work_, codecState_) != kCodecOk) return E_OUTOFMEMORY;
  codec_->flush(&work_, codecState_);
  if (work_.length > capacity) {
    SONVEL_LOG_ERROR("DoProcess", "Output buffer too small");
    return E_FAIL;
  }
  std::memcpy(output, work_.data, work_.length);
  *decoded = work_.length;
  return S_OK;
}

// ---- IMediaObject operations ----

HRESULT CAudioDecoder::InternalGetInputStreamInfo(DWORD, DWORD* flags) {
  *flags = kWholeFixedSamples;
  return S_OK;
}

HRESULT CAudioDecoder::InternalGetOutputStreamInfo(DWORD, DWORD* flags) {
  *flags = kWholeFixedSamples;
  return S_OK;
}

HRESULT CAudioDecoder::InternalGetInputType(DWORD, DWORD typeIndex, DMO_MEDIA_TYPE* type) {
  if (typeIndex >= kInputTypeCount) return kDmoNoMoreItems;
  if (!type) return S_OK;
  return MakeInputType(typeIndex, type, nullptr);
}

HRESULT CAudioDecoder::InternalGetOutputType(DWORD, DWORD typeIndex, DMO_MEDIA_TYPE* type) {
  if (typeIndex != 0) return kDmoNoMoreItems;
  if (!type) return S_OK;
  return MakeOutputType(type, nullptr);
}

HRESULT CAudioDecoder::InternalCheckInputType(DWORD, const DMO_MEDIA_TYPE* type) {
  if (InputTypeSet() && !IsSameMediaType(InputType(), type)) return kDmoTypeNotAccepted;
  return ValidateInputType(type, nullptr);
}

HRESULT CAudioDecoder::InternalCheckOutputType(DWORD, const DMO_MEDIA_TYPE* type) {
  if (OutputTypeSet() && !IsSameMediaType(OutputType(), type)) return kDmoTypeNotAccepted;
  return ValidateOutputType(type, nullptr);
}

HRESULT CAudioDecoder::InternalGetInputSizeInfo(DWORD, DWORD* size, DWORD* lookahead, DWORD* alignment) {
  *size = inputBlockSize_;
  *lookahead = 0;
  *alignment = 0;
  return S_OK;
}

HRESULT CAudioDecoder::InternalGetOutputSizeInfo(DWORD, DWORD* size, DWORD* alignment) {
  *size = outputBlockSize_;
  *alignment = 1;
  return S_OK;
}

HRESULT CAudioDecoder::InternalAllocateStreamingResources() {
  inputMaxLatency_ = 0;
  if (!workMade_) {
    if (InitByteBuffer(&work_, workBlockSize_) != kCodecOk) return E_OUTOFMEMORY;
    workMade_ = true;
  }
  return S_OK;
}

HRESULT CAudioDecoder::InternalFreeStreamingResources() {
  if (workMade_) FreeByteBuffer(&work_);
  workMade_ = false;
  DestroyCodec();
  return S_OK;
}

HRESULT CAudioDecoder::InternalFlush() {
  ReleaseHeldInput();
  DestroyCodec();
  return S_OK;
}

HRESULT CAudioDecoder::InternalDiscontinuity(DWORD stream) {
  if (!TypesSet()) return kDmoTypeNotSet;
  if (stream != 0) return kDmoInvalidStreamIndex;
  return S_OK;
}

HRESULT CAudioDecoder::InternalAcceptingInput(DWORD) { return heldInput_ ? S_FALSE : S_OK; }

HRESULT CAudioDecoder::InternalProcessInput(DWORD, IMediaBuffer* buffer, DWORD flags, REFERENCE_TIME time,
                                            REFERENCE_TIME length) {
  BYTE* data = nullptr;
  DWORD size = 0;
  HRESULT hr = buffer->GetBufferAndLength(&data, &size);
  if (FAILED(hr)) return hr;
  if (size == 0) return S_OK;
  if (!data) return E_POINTER;
  buffer->AddRef();
  ReleaseHeldInput();
  heldInput_ = buffer;
  inputData_ = data;
  inputRemaining_ = size;
  timeValid_ = (flags & DMO_INPUT_DATA_BUFFERF_TIME) != 0;
  if (timeValid_) timeStamp_ = time;
  durationValid_ = (flags & DMO_INPUT_DATA_BUFFERF_TIMELENGTH) != 0;
  if (durationValid_) duration_ = length;
  return S_OK;
}

HRESULT CAudioDecoder::InternalProcessOutput(DWORD, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers, DWORD*) {
  IMediaBuffer* out = count == 1 ? buffers[0].pBuffer : nullptr;
  if (!heldInput_ || !out) return S_FALSE;
  out->AddRef();
  BYTE* data = nullptr;
  DWORD current = 0, maxLength = 0;
  HRESULT hr = out->GetBufferAndLength(&data, &current);
  if (SUCCEEDED(hr)) hr = out->GetMaxLength(&maxLength);
  if (SUCCEEDED(hr) && !data) hr = E_POINTER;
  DWORD space = SUCCEEDED(hr) && current < maxLength ? maxLength - current : 0;
  // What does not fit stays held for the next call; not even one group fitting is an error.
  DWORD take = SUCCEEDED(hr) ? InputThatFits(inputRemaining_, space) : 0;
  if (SUCCEEDED(hr) && take == 0) hr = E_FAIL;
  DWORD decoded = 0;
  if (SUCCEEDED(hr)) hr = DoProcess(inputData_, data + current, take, space, &decoded);
  if (SUCCEEDED(hr)) hr = out->SetLength(current + decoded);
  if (FAILED(hr)) {
    out->Release();
    return hr;
  }
  bool incomplete = take < inputRemaining_;
  REFERENCE_TIME deliveredDuration = incomplete ? DurationOfOutput(decoded) : duration_;
  DMO_OUTPUT_DATA_BUFFER& result = buffers[0];
  result.dwStatus = DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT;
  if (timeValid_) {
    result.dwStatus |= DMO_OUTPUT_DATA_BUFFERF_TIME;
    result.rtTimestamp = timeStamp_;
  }
  if (durationValid_) {
    result.dwStatus |= DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH;
    result.rtTimelength = deliveredDuration;
    inputMaxLatency_ = std::max(inputMaxLatency_, deliveredDuration);
  }
  if (incomplete) {
    result.dwStatus |= kDmoIncomplete;
    inputData_ += take;
    inputRemaining_ -= take;
    timeStamp_ += deliveredDuration;
    if (durationValid_) duration_ = std::max<REFERENCE_TIME>(0, duration_ - deliveredDuration);
  } else {
    ReleaseHeldInput();
  }
  out->Release();
  return S_OK;
}

// ---- IMFTransform ----

STDMETHODIMP CAudioDecoder::GetStreamLimits(DWORD* inputMin, DWORD* inputMax, DWORD* outputMin, DWORD* outputMax) {
  Hold hold(transformLock_);
  for (DWORD* p : {inputMin, inputMax, outputMin, outputMax})
    if (p) *p = 1;
  return S_OK;
}

STDMETHODIMP CAudioDecoder::GetInputStreamInfo(DWORD stream, MFT_INPUT_STREAM_INFO* info) {
  Hold hold(transformLock_);
  if (stream != 0) return kMfInvalidStreamNumber;
  if (!info) return E_POINTER;
  if (!transformInputType_) return kMfTypeNotSet;
  info->hnsMaxLatency = inputMaxLatency_;
  info->dwFlags = kWholeFixedSamples;
  info->cbSize = inputBlockSize_;
  info->cbMaxLookahead = 0;
  info->cbAlignment = 0;
  return S_OK;
}

STDMETHODIMP CAudioDecoder::GetOutputStreamInfo(DWORD stream, MFT_OUTPUT_STREAM_INFO* info) {
  Hold hold(transformLock_);
  if (stream != 0) return kMfInvalidStreamNumber;
  if (!info) return E_POINTER;
  if (!transformOutputType_) return kMfTypeNotSet;
  info->dwFlags = kWholeFixedSamples;
  info->cbSize = outputBlockSize_;
  info->cbAlignment = 0;
  return S_OK;
}

HRESULT CAudioDecoder::AvailableType(bool input, DWORD stream, DWORD index, IMFMediaType** type) {
  Hold hold(transformLock_);
  if (!type) return E_INVALIDARG;
  *type = nullptr;
  if (stream != 0) return kMfInvalidStreamNumber;
  if (index != 0) return kMfNoMoreTypes;
  const MediaFoundationApi* mf = GetMediaFoundation();
  if (!mf) return E_FAIL;
  IMFMediaType* made = nullptr;
  HRESULT hr = mf->CreateMediaType(&made);
  if (SUCCEEDED(hr)) hr = input ? MakeInputType(0, nullptr, made) : MakeOutputType(nullptr, made);
  if (FAILED(hr)) {
    if (made) made->Release();
    return hr;
  }
  *type = made;
  return S_OK;
}

STDMETHODIMP CAudioDecoder::GetInputAvailableType(DWORD stream, DWORD index, IMFMediaType** type) {
  return AvailableType(true, stream, index, type);
}

STDMETHODIMP CAudioDecoder::GetOutputAvailableType(DWORD stream, DWORD index, IMFMediaType** type) {
  return AvailableType(false, stream, index, type);
}

STDMETHODIMP CAudioDecoder::SetInputType(DWORD stream, IMFMediaType* type, DWORD flags) {
  Hold hold(transformLock_);
  if (stream != 0) return kMfInvalidStreamNumber;
  if (!type) return kMfNullType;
  if (heldSample_) return kMfTypeWhileInputHeld;
  HRESULT hr = ValidateInputType(nullptr, type);
  if (FAILED(hr) || (flags & MFT_SET_TYPE_TEST_ONLY)) return hr;
  WAVEFORMATEX format{};
  hr = WaveFormatOf(type, &format);
  if (FAILED(hr)) return hr;
  type->AddRef();
  if (transformInputType_) transformInputType_->Release();
  transformInputType_ = type;
  SetInputFormat(format);
  return S_OK;
}

STDMETHODIMP CAudioDecoder::SetOutputType(DWORD stream, IMFMediaType* type, DWORD flags) {
  Hold hold(transformLock_);
  if (stream != 0) return kMfInvalidStreamNumber;
  if (!type) return kMfNullType;
  if (heldSample_) return kMfTypeWhileInputHeld;
  HRESULT hr = ValidateOutputType(nullptr, type);
  if (FAILED(hr) || (flags & MFT_SET_TYPE_TEST_ONLY)) return hr;
  type->AddRef();
  if (transformOutputType_) transformOutputType_->Release();
  transformOutputType_ = type;
  return S_OK;
}

HRESULT CAudioDecoder::CurrentType(bool input, DWORD stream, IMFMediaType** type) {
  Hold hold(transformLock_);
  IMFMediaType* stored = input ? transformInputType_ : transformOutputType_;
  if (!type) return E_POINTER;
  if (stream != 0) return kMfInvalidStreamNumber;
  if (!stored) return kMfTypeNotSet;
  *type = stored;
  stored->AddRef();
  return S_OK;
}

STDMETHODIMP CAudioDecoder::GetInputCurrentType(DWORD stream, IMFMediaType** type) {
  return CurrentType(true, stream, type);
}

STDMETHODIMP CAudioDecoder::GetOutputCurrentType(DWORD stream, IMFMediaType** type) {
  return CurrentType(false, stream, type);
}

HRESULT CAudioDecoder::TransformGetInputStatus(DWORD stream, DWORD* flags) {
  Hold hold(transformLock_);
  if (!flags) return E_POINTER;
  if (stream != 0) return kMfInvalidStreamNumber;
  *flags = heldSample_ ? 0 : MFT_INPUT_STATUS_ACCEPT_DATA;
  return S_OK;
}

STDMETHODIMP CAudioDecoder::GetOutputStatus(DWORD* flags) {
  Hold hold(transformLock_);
  if (!flags) return E_POINTER;
  *flags = heldSample_ ? MFT_OUTPUT_STATUS_SAMPLE_READY : 0;
  return S_OK;
}

STDMETHODIMP CAudioDecoder::ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR) {
  Hold hold(transformLock_);
  if (message == MFT_MESSAGE_COMMAND_FLUSH && heldSample_) {
    heldSample_->Release();
    heldSample_ = nullptr;
  }
  return S_OK;
}

STDMETHODIMP CAudioDecoder::ProcessInput(DWORD stream, IMFSample* sample, DWORD flags) {
  Hold hold(transformLock_);
  if (!sample) return E_POINTER;
  if (stream != 0) return kMfInvalidStreamNumber;
  if (flags != 0) return E_INVALIDARG;
  if (!transformInputType_ || !transformOutputType_ || heldSample_) return kMfNotAccepting;
  sample->AddRef();
  heldSample_ = sample;
  return S_OK;
}

HRESULT CAudioDecoder::ProcessSample(IMFMediaBuffer* input, IMFMediaBuffer* output, DWORD* decoded) {
  *decoded = 0;
  BYTE* outData = nullptr;
  BYTE* inData = nullptr;
  DWORD outMax = 0, outCurrent = 0, inLength = 0, inMax = 0;
  HRESULT hr = output->Lock(&outData, &outMax, &outCurrent);
  if (FAILED(hr)) return hr;
  hr = input->Lock(&inData, &inMax, &inLength);
  if (SUCCEEDED(hr)) {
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
  Hold hold(transformLock_);
  if (flags != 0) {
    SONVEL_LOG_ERROR("ProcessOutput", "Got invalid flag.");
    return E_INVALIDARG;
  }
  if (!samples || !status) return E_POINTER;
  if (count != 1 || !samples[0].pSample) return E_INVALIDARG;
  if (!heldSample_) return kMfNeedMoreInput;
  IMFMediaBuffer* input = nullptr;
  IMFMediaBuffer* output = nullptr;
  HRESULT hr = heldSample_->ConvertToContiguousBuffer(&input);
  if (SUCCEEDED(hr)) hr = samples[0].pSample->GetBufferByIndex(0, &output);
  DWORD decoded = 0;
  if (SUCCEEDED(hr)) {
    // The sample stays held when its output does not fit, so nothing is lost.
    hr = ProcessSample(input, output, &decoded);
    samples[0].dwStatus = 0;
    *status = 0;
  }
  if (SUCCEEDED(hr)) {
    LONGLONG duration = 0;
    if (FAILED(heldSample_->GetSampleDuration(&duration))) {
      uint64_t bitsPerSecond = uint64_t{outputFormat_.bitsPerSample} * outputFormat_.samplesPerSec;
      duration = bitsPerSecond ? static_cast<LONGLONG>(uint64_t{decoded} * 8000 / bitsPerSecond * 10000) : 0;
    }
    hr = samples[0].pSample->SetSampleDuration(duration);
  }
  LONGLONG time = 0;
  if (SUCCEEDED(hr) && SUCCEEDED(heldSample_->GetSampleTime(&time))) hr = samples[0].pSample->SetSampleTime(time);
  if (SUCCEEDED(hr)) {
    heldSample_->Release();
    heldSample_ = nullptr;
  }
  if (input) input->Release();
  if (output) output->Release();
  return hr;
}
