// The decoder's shared parts and its media-object face: the media types of both faces, the decode
// step, and IMediaObject through the media-object front end. The transform face is in
// CAudioDecoderTransform.cpp.
#include "CAudioDecoder.h"

#include <mferror.h>

#include <algorithm>
#include <cstring>

#include "Log.h"
#include "MediaTypeGuids.h"

namespace {

// Set in an output buffer's status while part of the held input is still undecoded, so the caller
// knows to ask for output again.
constexpr DWORD kDmoIncomplete = 0x1000000;
// The packed WAVEFORMATEX with its cbSize field. It is both the only block size accepted in a
// media-object type and the number of bytes copied to and from one.
constexpr WORD kWaveFormatSize = 18;


// At one channel and 8000 samples a second the byte rate fixes the code width: 4000 bytes is 4
// bits a sample, 3000 is 3 bits. Three-bit codes fill whole bytes only in groups of eight, hence
// their block of 3 bytes.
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

// These values have to satisfy PcmOutputRefusal, or the one output type offered would be refused
// when the caller sets it.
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
  // Each tag in kDecoderInputFormats needs a row here; without one, an input type the decoder
  // offers would be refused when it is set.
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

// The wave format from the audio attributes of a transform type; the rate and the channel count
// must be there.
HRESULT WaveFormatFromAttributes(IMFMediaType* type, WAVEFORMATEX* out) {
  UINT32 channels = 0, rate = 0, bits = 0, align = 0, bytesPerSec = 0;
  if (FAILED(type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels)) ||
      FAILED(type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate)))
    return MF_E_INVALIDMEDIATYPE;
  // These three may be missing, and a failed read is not an error: the field then stays 0. The
  // input check does not look at them, but PcmOutputRefusal turns a 0 down.
  type->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &bits);
  type->GetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, &align);
  type->GetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, &bytesPerSec);
  GUID subtype = GUID_NULL;
  type->GetGUID(MF_MT_SUBTYPE, &subtype);
  *out = WAVEFORMATEX{};
  // Audio subtypes built from a format tag carry it in the first GUID field, so a Data1 of
  // 0x00000007 gives tag 7.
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
  // Only "not implemented" leads to the attribute fallback; other failures go back to the caller
  // as they are.
  if (hr == E_NOTIMPL) return WaveFormatFromAttributes(type, out);
  if (FAILED(hr)) return hr;
  // The smallest block accepted is 16 bytes, the structure without cbSize. The copy below takes no
  // more than the block holds and no more than 18 bytes, and a cbSize that was not supplied stays
  // 0.
  if (!format || size < sizeof(WAVEFORMATEX) - sizeof(WORD)) {
    CoTaskMemFree(format);
    return E_FAIL;
  }
  *out = WAVEFORMATEX{};
  std::memcpy(out, format, std::min<UINT32>(size, sizeof(WAVEFORMATEX)));
  CoTaskMemFree(format);
  return S_OK;
}

// Which subtypes one side takes, and the reason logged for any other.
struct SubtypeRule {
  // A plain function pointer, so the same refusal functions can serve the coded input side and the
  // PCM output side.
  bool (*takes)(const GUID& subtype);
  const char* refusal;
};
const SubtypeRule kDecodableSubtype = {[](const GUID& s) { return CodecForSubtype(s) >= 0; },
                                 "subtype not one the decoder takes"};
const SubtypeRule kPcmSubtype = {[](const GUID& s) { return IsEqualGUID(s, MEDIASUBTYPE_PcmTag) != 0; }, "subtype not PCM"};

// Why a media-object type is not audio of a subtype the rule takes with an 18-byte wave format, or
// null when it is; then *format holds the format block.
const char* DmoTypeRefusal(const DMO_MEDIA_TYPE* type, const SubtypeRule& rule, WAVEFORMATEX* format) {
  if (!IsEqualGUID(type->majortype, MEDIATYPE_AudioStream)) return "not audio";
  if (!rule.takes(type->subtype)) return rule.refusal;
  // Both the size and the pointer have to be checked before the copy below, which reads 18 bytes
  // from the caller's block.
  if (!IsEqualGUID(type->formattype, FORMATTYPE_WaveFormatEx) || type->cbFormat != kWaveFormatSize || !type->pbFormat)
    return "no 18-byte wave format";
  std::memcpy(format, type->pbFormat, kWaveFormatSize);
  return nullptr;
}

// The same for a transform type, whose major type and subtype count where they are present; a
// present subtype lands in *subtype.
const char* TransformTypeRefusal(IMFMediaType* type, const SubtypeRule& rule, GUID* subtype, WAVEFORMATEX* format) {
  GUID major;
  if (SUCCEEDED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) && !IsEqualGUID(major, MEDIATYPE_AudioStream))
    return "not audio";
  // A type without a subtype passes here and leaves *subtype as the caller set it.
  // ValidateInputType starts it at GUID_NULL, finds no codec for that and refuses it there.
  if (SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, subtype)) && !rule.takes(*subtype)) return rule.refusal;
  if (FAILED(WaveFormatOf(type, format))) return "no wave format";
  return nullptr;
}

// Why a wave format is not the decoder's output, or null when it is: mono 16-bit PCM at 8000 Hz.
const char* PcmOutputRefusal(const WAVEFORMATEX& f) {
  if (f.wBitsPerSample != 16) return "not 16 bits per sample";
  if (f.nChannels != 1) return "not mono";
  if (f.nBlockAlign != f.nChannels * 2) return "block alignment not 2 bytes a channel";
  if (f.nSamplesPerSec != 8000) return "rate not 8000 Hz";
  if (f.nAvgBytesPerSec != f.nBlockAlign * 8000u) return "byte rate not block alignment times 8000";
  return nullptr;
}

}  // namespace

CAudioDecoder::CAudioDecoder() : MediaObjectImpl(ObjectLock()) {
  Log::Init("ZkAudioDecEmb", "Zelk View Host");
  SONVEL_LOG_INFO("", "G.7xx Audio Decoder initializing");
}

CAudioDecoder::~CAudioDecoder() {
  // The transform's types and sample go with their members.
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
  // The marshaler is asked only when the table has no such interface, so the decoder's own
  // interfaces take precedence and other errors are returned unchanged.
  if (hr == E_NOINTERFACE) hr = marshaler_.QueryInterface(iid, out);
  return hr;
}

STDMETHODIMP CAudioDecoder::SetDecoderMode(UINT32 codecType, UINT32 blockBytes) {
  Locked hold(ObjectLock());
  // A running codec is not touched here. DoProcess compares its type with codecType_ at the next
  // block and replaces it if they differ; an input type accepted later overwrites the choice made
  // here.
  codecType_ = codecType;
  workBlockSize_ = blockBytes;
  return S_OK;
}

STDMETHODIMP CAudioDecoder::GetStreamCount(DWORD* inputs, DWORD* outputs) {
  // IMediaObject and IMFTransform both declare a method with this signature, so this one override
  // answers for both faces.
  Locked hold(transformLock_);
  if (inputs) *inputs = 1;
  if (outputs) *outputs = 1;
  return S_OK;
}

// ---- Media types (both faces) ----

// Both forms of one type: the media object's and the transform's.
static HRESULT FillTypes(const WAVEFORMATEX& format, const GUID& subtype, DWORD dmoSampleSize, DWORD mfSampleSize,
                  DMO_MEDIA_TYPE* dmoType, IMFMediaType* mfType) {
  if (dmoType) {
    // This allocates the format block, which then belongs to whoever receives the type and is
    // released with MoFreeMediaType.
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
    // The conversion comes first because it derives attributes from the wave format; the GUIDs and
    // sizes set after it then have the last word.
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
  // Asking for an input type also resets this size, which MakeOutputType reports as the
  // transform's sample size and which is the first capacity of a work buffer not yet made. The
  // index is used unchecked, so callers test it against kInputTypeCount first.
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

void CAudioDecoder::SetOutputFormat(const WAVEFORMATEX& f) {
  outputFormat_ = AudioFormat{f.nChannels, f.nSamplesPerSec, f.wBitsPerSample, f.nBlockAlign, f.nAvgBytesPerSec};
}

void CAudioDecoder::AcceptInput(const AcceptedInput& accepted) {
  codecType_ = accepted.codec;
  SetInputFormat(accepted.format);
}

HRESULT CAudioDecoder::ValidateInputType(const DMO_MEDIA_TYPE* dmoType, IMFMediaType* mfType, AcceptedInput* accepted) {
  // Everything is gathered in locals and *accepted is written only at the end, so a refused type
  // changes nothing. Putting an accepted one into effect is left to AcceptInput.
  GUID subtype = GUID_NULL;
  WAVEFORMATEX format{};
  const char* refused = nullptr;
  if (dmoType) {
    refused = DmoTypeRefusal(dmoType, kDecodableSubtype, &format);
    subtype = dmoType->subtype;
  }
  if (mfType && !refused) refused = TransformTypeRefusal(mfType, kDecodableSubtype, &subtype, &format);
  const int codec = CodecForSubtype(subtype);
  // The decoder makes one channel; interleaved codes would come out as one scrambled channel.
  if (!refused && format.nChannels > 1) refused = "more than one channel";
  // Reached when a transform type carries no subtype, or when neither type was passed in.
  if (!refused && codec < 0) refused = "no subtype";
  if (refused) {
    SONVEL_LOG_ERROR("SetInputType", "Input type refused: %s", refused);
    return kDmoTypeNotAccepted;
  }
  accepted->codec = static_cast<UINT32>(codec);
  accepted->format = format;
  return S_OK;
}

HRESULT CAudioDecoder::ValidateOutputType(const DMO_MEDIA_TYPE* dmoType, IMFMediaType* mfType, WAVEFORMATEX* accepted) {
  WAVEFORMATEX format{};
  GUID subtype = GUID_NULL;
  const char* refused = nullptr;
  if (dmoType) refused = DmoTypeRefusal(dmoType, kPcmSubtype, &format);
  if (mfType && !refused) refused = TransformTypeRefusal(mfType, kPcmSubtype, &subtype, &format);
  // With neither type given the format is still all zeros and is refused here for its bits per
  // sample.
  if (!refused) refused = PcmOutputRefusal(format);
  if (refused) {
    SONVEL_LOG_ERROR("SetOutputType", "Output type refused: %s", refused);
    return kDmoTypeNotAccepted;
  }
  *accepted = format;
  return S_OK;
}

// ---- The decode step ----

uint64_t CAudioDecoder::MaxDecodedBytes(DWORD n) const {
  // An upper bound in bytes of 16-bit samples. The count is widened before multiplying, so a large
  // n cannot wrap 32 bits.
  switch (codecType_) {
    case kCodecAdpcm32:
      return uint64_t{n} * 4;  // two 4-bit codes per byte
    case kCodecAdpcm24:
      // One byte can finish three codes when two bits were left over: (8 + 2) / 3 = 3 samples, or
      // 6 bytes. Three bytes give 26 / 3 = 8 samples, or 16 bytes.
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
      // Eight samples take 16 bytes and come from 3 input bytes: a space of 100 gives 6 groups, so
      // 18 input bytes and at most 96 bytes out. Below 16 the result is 0, which
      // InternalProcessOutput reports as a failure.
      fits = space / 16 * 3;
      break;
    default:
      fits = space / 2;
  }
  return std::min(fits, n);
}

REFERENCE_TIME CAudioDecoder::DurationOfOutput(DWORD bytes) const {
  // Guards the division while the output format has no byte rate. Otherwise the result is in
  // 100-nanosecond units: 320 bytes at 16000 a second give 200000, which is 20 ms.
  if (outputFormat_.bytesPerSec == 0) return 0;
  return static_cast<REFERENCE_TIME>(uint64_t{bytes} * 10000000 / outputFormat_.bytesPerSec);
}

void CAudioDecoder::DestroyCodec() {
  // The state has to be destroyed through the codec's own function before the codec itself is
  // freed. Clearing both pointers makes a repeated call harmless and lets DoProcess create a fresh
  // codec.
  if (!codec_) return;
  codec_->destroy(codecState_);
  CodecFree(codec_);
  codec_ = nullptr;
  codecState_ = nullptr;
}

void CAudioDecoder::ReleaseHeldInput() {
  // inputData_ points into the held buffer, so it must not outlive this reference; the three
  // fields are cleared together.
  heldInput_.Reset();
  inputData_ = nullptr;
  inputRemaining_ = 0;
}

HRESULT CAudioDecoder::DoProcess(const BYTE* input, BYTE* output, DWORD n, DWORD capacity, DWORD* decoded) {
  // The work buffer is normally made when streaming resources are allocated; this covers a decode
  // that comes without that step or after the resources were freed.
  if (!workMade_) {
    if (InitByteBuffer(&work_, workBlockSize_) != kCodecOk) return E_OUTOFMEMORY;
    workMade_ = true;
  }
  // The codec and its state live on from block to block, so each block continues where the last
  // one ended. State built up by one codec type is of no use to another, so a change of type
  // starts over.
  if (codec_ && codec_->type != codecType_) DestroyCodec();
  if (!codec_) {
    codec_ = CreateCodecOps(codecType_);
    if (!codec_) return E_OUTOFMEMORY;
    codecState_ = codec_->create();
    if (!codecState_) {
      // Freed directly and not through DestroyCodec, which would pass the missing state to the
      // codec's destroy function.
      CodecFree(codec_);
      codec_ = nullptr;
      return E_OUTOFMEMORY;
    }
  }
  // Leaves at least twice the room MaxDecodedBytes calls for: 240 bytes of 3-bit codes get 240 *
  // 32 / 3 = 2560 bytes, while at most 1280 can come out.
  uint64_t blockSize = codecType_ == kCodecAdpcm32   ? uint64_t{n} * 16
                       : codecType_ == kCodecAdpcm24 ? uint64_t{n} * 32 / 3
                                                     : uint64_t{n} * 4;
  if (blockSize == 0) blockSize = 1;  // the codec's output starts with a positive capacity
  if (blockSize > 0xFFFFFFFFu) return E_OUTOFMEMORY;
  if (blockSize != work_.capacity) {
    if (GrowByteBuffer(&work_, static_cast<uint32_t>(blockSize)) != kCodecOk) return E_OUTOFMEMORY;
  }
  // Remembered as the starting capacity for the next work buffer, should this one be freed;
  // MakeOutputType reports it as well.
  workBlockSize_ = static_cast<DWORD>(blockSize);
  CodecByteBuffer in{const_cast<BYTE*>(input), 0, n, n};
  if (codec_->decode(&in, &work_, codecState_) != kCodecOk) return E_OUTOFMEMORY;
  codec_->flush(&work_, codecState_);
  // The decoded length is known only now, and this test is what keeps the copy below inside the
  // caller's buffer.
  if (work_.length > capacity) {
    SONVEL_LOG_ERROR("DoProcess", "Output buffer too small");
    return E_FAIL;
  }
  std::memcpy(output, work_.data, work_.length);
  *decoded = work_.length;
  return S_OK;
}

// ---- IMediaObject operations ----

HRESULT CAudioDecoder::InternalGetInputType(DWORD, DWORD typeIndex, DMO_MEDIA_TYPE* type) {
  if (typeIndex >= kInputTypeCount) return kDmoNoMoreItems;
  // A null type merely asks whether the index exists, and by this point it does.
  if (!type) return S_OK;
  return MakeInputType(typeIndex, type, nullptr);
}

HRESULT CAudioDecoder::InternalGetOutputType(DWORD, DWORD typeIndex, DMO_MEDIA_TYPE* type) {
  if (typeIndex != 0) return kDmoNoMoreItems;
  if (!type) return S_OK;
  return MakeOutputType(type, nullptr);
}

// The front end stores the type when this succeeds and the request is not a test; only the same
// type passes while one is set, so a test-only request changes nothing once a type is set.
HRESULT CAudioDecoder::InternalCheckInputType(DWORD, const DMO_MEDIA_TYPE* type) {
  if (InputTypeSet() && !IsSameMediaType(InputType(), type)) {
    SONVEL_LOG_ERROR("SetInputType", "Input type refused: %s", "another input type is set");
    return kDmoTypeNotAccepted;
  }
  AcceptedInput accepted;
  const HRESULT hr = ValidateInputType(type, nullptr, &accepted);
  if (SUCCEEDED(hr)) AcceptInput(accepted);
  return hr;
}

HRESULT CAudioDecoder::InternalCheckOutputType(DWORD, const DMO_MEDIA_TYPE* type) {
  // Setting the same type again passes and is validated once more; a different one is refused for
  // as long as a type is set.
  if (OutputTypeSet() && !IsSameMediaType(OutputType(), type)) {
    SONVEL_LOG_ERROR("SetOutputType", "Output type refused: %s", "another output type is set");
    return kDmoTypeNotAccepted;
  }
  WAVEFORMATEX format{};
  const HRESULT hr = ValidateOutputType(type, nullptr, &format);
  if (SUCCEEDED(hr)) SetOutputFormat(format);
  return hr;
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
  // Each streaming session measures afresh; InternalProcessOutput raises this to the longest
  // duration it has delivered.
  inputMaxLatency_ = 0;
  if (!workMade_) {
    if (InitByteBuffer(&work_, workBlockSize_) != kCodecOk) return E_OUTOFMEMORY;
    workMade_ = true;
  }
  return S_OK;
}

HRESULT CAudioDecoder::InternalFreeStreamingResources() {
  // The destructor runs this too, whether or not anything was allocated, so the flag decides if
  // there is a buffer to free.
  if (workMade_) FreeByteBuffer(&work_);
  workMade_ = false;
  DestroyCodec();
  return S_OK;
}

HRESULT CAudioDecoder::InternalFlush() {
  ReleaseHeldInput();
  // Dropping the codec discards its history, so the first block after a flush decodes from a fresh
  // state. The work buffer is kept.
  DestroyCodec();
  return S_OK;
}

HRESULT CAudioDecoder::InternalDiscontinuity(DWORD stream) {
  // Only the request is checked. Held input stays in place and can still be drawn as output
  // afterwards.
  if (!TypesSet()) return kDmoTypeNotSet;
  if (stream != 0) return kDmoInvalidStreamIndex;
  return S_OK;
}

// One input buffer is held at a time; S_FALSE tells the caller to draw output until it is used up.
HRESULT CAudioDecoder::InternalAcceptingInput(DWORD) { return heldInput_ ? S_FALSE : S_OK; }

HRESULT CAudioDecoder::InternalProcessInput(DWORD, IMediaBuffer* buffer, DWORD flags, REFERENCE_TIME time,
                                            REFERENCE_TIME length) {
  BYTE* data = nullptr;
  DWORD size = 0;
  HRESULT hr = buffer->GetBufferAndLength(&data, &size);
  if (FAILED(hr)) return hr;
  // An empty buffer is accepted but not held, so it produces no output and does not block the next
  // input.
  if (size == 0) return S_OK;
  if (!data) return E_POINTER;
  // The bytes are not copied. This reference keeps the caller's buffer alive while inputData_
  // points into it, until ReleaseHeldInput.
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
  // A buffer count other than 1 is treated like a missing buffer and produces nothing. The local
  // reference keeps the output buffer alive for the whole call.
  const ComPtr<IMediaBuffer> out(count == 1 ? buffers[0].pBuffer : nullptr);
  if (!heldInput_ || !out) return S_FALSE;
  BYTE* data = nullptr;
  DWORD current = 0, maxLength = 0;
  HRESULT hr = out->GetBufferAndLength(&data, &current);
  if (SUCCEEDED(hr)) hr = out->GetMaxLength(&maxLength);
  if (SUCCEEDED(hr) && !data) hr = E_POINTER;
  // Output is appended after what the buffer already holds. A current length at or above the
  // maximum counts as no space, where a plain subtraction would wrap.
  DWORD space = SUCCEEDED(hr) && current < maxLength ? maxLength - current : 0;
  // What does not fit stays held for the next call; not even one group fitting is an error.
  DWORD take = SUCCEEDED(hr) ? InputThatFits(inputRemaining_, space) : 0;
  if (SUCCEEDED(hr) && take == 0) hr = E_FAIL;
  DWORD decoded = 0;
  if (SUCCEEDED(hr)) hr = DoProcess(inputData_, data + current, take, space, &decoded);
  if (SUCCEEDED(hr)) hr = out->SetLength(current + decoded);
  if (FAILED(hr)) return hr;
  bool incomplete = take < inputRemaining_;
  // A partial piece is timed by its output and the last piece gets whatever duration is left, so
  // the pieces add up to the input's. For 240 bytes of 8-bit codes stamped 300000 and room for 320
  // bytes, 160 bytes go first with 200000, then 80 with 100000.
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
    // Only the input just decoded is skipped, and the time stamp moves on by the duration
    // delivered, so the next call continues seamlessly from there.
    inputData_ += take;
    inputRemaining_ -= take;
    timeStamp_ += deliveredDuration;
    // The stated duration can be shorter than the samples really last, so the remainder is kept
    // from going negative.
    if (durationValid_) duration_ = std::max<REFERENCE_TIME>(0, duration_ - deliveredDuration);
  } else {
    ReleaseHeldInput();
  }
  return S_OK;
}

