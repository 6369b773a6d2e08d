// Decoder set-up: the receiver callbacks' entry, the two ways a stream's format reaches the engine
// (the reader's announcement and header text), and the decoder media object made for it.
#include "engine/AudioDataHandler.h"

#include <cstring>

#include "CAudioDecoder.h"
#include "Sonvel.h"
#include "com/Dmo.h"
#include "diag/Log.h"
#include "engine/AudioStatus.h"
#include "media/MediaTypeGuids.h"
#include "net/StreamFormat.h"

namespace {

constexpr const char* kSetupTag = "AudioDataHandler::Setup";

constexpr WORD kTagAacRaw = 0x00FF;
constexpr WORD kTagMulaw = 0x01EF;
constexpr WORD kTagG726_32 = 0x02EF;
constexpr WORD kTagG726_24 = 0x03EF;
constexpr WORD kTagBasic = 0x0007;
constexpr WORD kTag32kAdpcm = 0x0014;
constexpr WORD kTagG723 = 0x0040;

// Bytes of header text a part offers when no decoder is ready.
constexpr size_t kHeaderTextBytes = 16;
// Only this much of a header text is examined.
constexpr size_t kHeaderTextLimit = 4999;
// An announced part size beyond this sizes no buffer: camera parts are a few hundred bytes.
constexpr LONG kMaxAnnouncedSampleSize = 65536;
// The sample rates an AAC stream may announce (ISO 14496-3 sampling-frequency table).
constexpr DWORD kMinAacRate = 7350;
constexpr DWORD kMaxAacRate = 96000;

UINT32 CodecOfTag(WORD tag) {
  switch (tag) {
    case kTagG726_32:
    case kTag32kAdpcm: return kCodecAdpcm32;
    case kTagG726_24:
    case kTagG723: return kCodecAdpcm24;
    default: return kCodecUlaw;
  }
}

// COM on the calling thread for the set-up; every successful initialisation is balanced.
struct SetupApartment {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ~SetupApartment() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};

// Marks the set-up of one stream as running, and clears the mark on every exit unless a later
// stream's set-up has taken it meanwhile.
class SettingUp {
 public:
  SettingUp(std::atomic<const void*>& mark, const void* key) : mark_(mark), key_(key) { mark_ = key; }
  ~SettingUp() {
    const void* mine = key_;
    mark_.compare_exchange_strong(mine, nullptr);
  }
  SettingUp(const SettingUp&) = delete;
  SettingUp& operator=(const SettingUp&) = delete;

 private:
  std::atomic<const void*>& mark_;
  const void* key_;
};

// The value after `label` and one more character, up to the next ";"; false when the label is not
// there or the text ends before the value.
bool ValueAfter(const std::string& text, const char* label, std::string* value) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return false;
  const size_t start = at + std::strlen(label) + 1;
  if (start > text.size()) return false;
  const size_t end = text.find(';', start);
  *value = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return true;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.compare(0, std::strlen(prefix), prefix) == 0; }

}  // namespace

void AudioDataHandler::OnPart(BYTE* data, const ULONG* length) {
  DeliverPart(nullptr, data, length != nullptr ? *length : 0, false, false);
}

void AudioDataHandler::OnPart(BYTE* data, const ULONG* length, BOOL end) {
  DeliverPart(nullptr, data, length != nullptr ? *length : 0, end != FALSE, true);
}

HRESULT AudioDataHandler::Setup(const LONG* contentCode, const LONG* sampleRate, const LONG* bits,
                                const LONG* sampleSize) {
  return SetupStream(nullptr, contentCode, sampleRate, bits, sampleSize);
}

HRESULT AudioDataHandler::Setup(const std::string& header) { return SetupStream(nullptr, header); }

void AudioDataHandler::DeliverPart(const ReceiveStream* stream, BYTE* data, ULONG n, bool end, bool singlepart) {
  // The parts, and the end, of a stream the engine has let go of are nobody's concern.
  if (!IsCurrentStream(stream)) return;
  ++partsReceived_;
  QueryPerformanceCounter(reinterpret_cast<LARGE_INTEGER*>(&partArrival_));
  // A single-part sample offers its header text only when it is longer than the text taken.
  if (!decoderReady_ && data != nullptr && n > (singlepart ? kHeaderTextBytes : 0)) {
    const char* text = reinterpret_cast<const char*>(data);
    SetupStream(stream, std::string(text, strnlen(text, std::min<size_t>(n, kHeaderTextBytes))));
  }
  PlayPart(stream, data, data != nullptr ? n : 0, end);
}

HRESULT AudioDataHandler::SetupStream(const ReceiveStream* stream, const LONG* contentCode, const LONG* sampleRate,
                                      const LONG* bits, const LONG* sampleSize) {
  SONVEL_LOG_INFO("", "SETUP part handler with content type");
  if (contentCode == nullptr || sampleRate == nullptr || bits == nullptr || sampleSize == nullptr) return E_POINTER;
  const void* key = stream != nullptr ? static_cast<const void*>(stream) : this;
  if (decoderReady_ || settingUp_ == key) return S_OK;
  if (!IsCurrentStream(stream)) return E_FAIL;
  SettingUp running{settingUp_, key};
  SetupApartment com;
  if (FAILED(com.hr)) return com.hr;

  const bool aac = *contentCode == PartContentAac;
  const WORD tag = aac ? kTagAacRaw
                       : *contentCode == PartContentG726_32 ? kTagG726_32
                       : *contentCode == PartContentG726_24 ? kTagG726_24
                                                            : kTagMulaw;
  if (*sampleSize <= 0 || *sampleSize > kMaxAnnouncedSampleSize) {
    SONVEL_LOG_ERROR(kSetupTag, "Unsupported sample size %ld", static_cast<long>(*sampleSize));
    return E_INVALIDARG;
  }
  const DWORD size = static_cast<DWORD>(*sampleSize);
  if (!aac) {
    switch (*contentCode) {
      case PartContentMulaw: decodedPartBytes_ = size * 2; break;
      case PartContentG726_32: decodedPartBytes_ = size * 4; break;
      case PartContentG726_24: decodedPartBytes_ = size * 16 / 3; break;
      default: break;
    }
  }
  (void)bits;  // G.7xx announce 16; AAC announces its bit rate there, which is no sample width
  const bool known = *contentCode == PartContentMulaw || *contentCode == PartContentG726_32 ||
                     *contentCode == PartContentG726_24;
  return FinishSetup(stream, aac, tag, size, static_cast<DWORD>(*sampleRate), known ? decodedPartBytes_ : 480, false);
}

HRESULT AudioDataHandler::SetupStream(const ReceiveStream* stream, const std::string& header) {
  SONVEL_LOG_INFO("", "SETUP part handler with header");
  const void* key = stream != nullptr ? static_cast<const void*>(stream) : this;
  if (decoderReady_ || settingUp_ == key) return S_OK;
  if (!IsCurrentStream(stream)) return E_FAIL;
  SettingUp running{settingUp_, key};
  SetupApartment com;
  if (FAILED(com.hr)) return com.hr;

  const std::string text = header.substr(0, kHeaderTextLimit);
  WORD tag = kTagMulaw;
  DWORD sampleSize = partBytes_;
  DWORD sampleRate = streamSampleRate_;
  bool aac = false;
  std::string type;
  if (ValueAfter(text, "Content-Type:", &type)) {
    if (StartsWith(type, "audio/mpeg4-generic")) {
      aac = true;
      tag = kTagAacRaw;
    } else if (StartsWith(type, "audio/basic")) {
      tag = kTagBasic;
    } else if (StartsWith(type, "audio/32KADPCM")) {
      tag = kTag32kAdpcm;
    } else if (StartsWith(type, "audio/G723")) {
      tag = kTagG723;
    }
    std::string value;
    if (ValueAfter(text, "config", &value)) sampleRate = AACConfigToSampleRate(value.c_str());
    if (ValueAfter(text, "bitrate", &value)) {
      const ULONG bitrate = static_cast<ULONG>(std::max(0L, std::strtol(value.c_str(), nullptr, 10)));
      sampleSize = SampleSizeForBitrate(&bitrate);
    }
  } else {
    switch (current_.encodingType) {
      case kEncodingUlaw: tag = kTagBasic; break;
      case kEncodingG726_32: tag = kTag32kAdpcm; break;
      case kEncodingG726_24: tag = kTagG723; break;
      case kEncodingAac:
        aac = true;
        tag = kTagAacRaw;
        break;
      default:
        SONVEL_LOG_ERROR(kSetupTag, "Unknown audio encoding");
        return E_FAIL;
    }
  }
  if (!aac) sampleSize = 240;
  return FinishSetup(stream, aac, tag, sampleSize, sampleRate, 480, true);
}

HRESULT AudioDataHandler::CreateDecoder(const ReceiveStream* stream, bool aac, std::shared_ptr<ReceiveDecoder>* made) {
  if (HeldDecoder() != nullptr) FreeStreamDecoder(stream);
  const CLSID& clsid = aac ? CLSID_AacDecoder : CLSID_AudioDecoder;
  const IID& iid = aac ? IID_AacDecoderControl : IID_IAudioDecoder;
  IUnknown* object = nullptr;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&object));
  if (FAILED(hr)) {
    SONVEL_LOG_ERROR(kSetupTag, "Failed creating DMO, hr=%#x", static_cast<unsigned>(hr));
    return AUDIO_E_DECODER_MISSING;
  }
  auto decoder = std::make_shared<ReceiveDecoder>();
  hr = object->QueryInterface(IID_IMediaObject, reinterpret_cast<void**>(&decoder->object));
  if (FAILED(hr)) {
    SONVEL_LOG_ERROR(kSetupTag, "Failed getting media object");
    decoder->object = nullptr;
    object->Release();
    return E_FAIL;
  }
  // The decoder's module stays loaded while the decoder is held, even when the apartment that
  // loaded it (this set-up's) goes away.
  HMODULE module = nullptr;
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                         reinterpret_cast<LPCWSTR>(*reinterpret_cast<void**>(decoder->object)), &module))
    decoder->module = module;
  if (!aac) {
    IAudioDecoderMode* mode = nullptr;
    if (SUCCEEDED(object->QueryInterface(__uuidof(IAudioDecoderMode), reinterpret_cast<void**>(&mode))))
      decoder->mode = mode;
  }
  object->Release();
  {
    // Held from here on, as the stream's decoder, even when its input type is refused: the next
    // set-up releases it first.
    EngineLocked channel(channelLock_);
    if (stream != nullptr && stream != currentStream_) return E_FAIL;
    decoder_ = decoder;
  }
  *made = std::move(decoder);
  return S_OK;
}

HRESULT AudioDataHandler::FinishSetup(const ReceiveStream* stream, bool aac, WORD tag, DWORD sampleSize,
                                      DWORD sampleRate, DWORD blockBytes, bool fromHeader) {
  aacStream_ = aac;
  if (aac && (sampleRate < kMinAacRate || sampleRate > kMaxAacRate)) {
    // A reserved sampling-frequency index reads as 0 Hz: no device is opened at such a rate.
    SONVEL_LOG_ERROR(kSetupTag, "Unsupported sample rate %lu", static_cast<unsigned long>(sampleRate));
    return E_INVALIDARG;
  }
  // This set-up's own reference: a FreeDMO on the host's thread meanwhile releases nothing under it.
  std::shared_ptr<ReceiveDecoder> decoder;
  HRESULT hr = CreateDecoder(stream, aac, &decoder);
  if (hr == AUDIO_E_DECODER_MISSING) {
    const UINT id = aac ? IDS_INSTALL_AAC_DECODER : IDS_G7XX_DECODER_MISSING;
    ReportError(AUDIO_E_DECODER_MISSING, id, id);
    if (!fromHeader) return hr;
    // The reader's delivery thread ends on the exception: the channel is over, and a later start
    // opens a new one instead of finding it "already open".
    MarkStreamEnded(stream);
    throw static_cast<HRESULT>(E_FAIL);
  }
  if (FAILED(hr)) return hr;
  if (!aac && decoder->mode != nullptr) decoder->mode->SetDecoderMode(CodecOfTag(tag), blockBytes);

  WAVEFORMATEX format{};
  if (aac) {
    const WORD bits = 16;
    format = WAVEFORMATEX{WAVE_FORMAT_PCM, 1, sampleRate, sampleRate * bits / 8, bits / 8, bits, 0};
  } else {
    format = WAVEFORMATEX{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
  }
  decoderInputType_ = DMO_MEDIA_TYPE{};
  decoderInputType_.majortype = MEDIATYPE_AudioStream;
  decoderInputType_.subtype = AudioSubtypeFromTag(tag);
  decoderInputType_.bFixedSizeSamples = TRUE;
  decoderInputType_.bTemporalCompression = TRUE;
  decoderInputType_.lSampleSize = sampleSize;
  decoderInputType_.formattype = FORMATTYPE_WaveFormatEx;
  decoderInputType_.cbFormat = sizeof(WAVEFORMATEX);
  decoderInputType_.pbFormat = reinterpret_cast<BYTE*>(&format);
  try {
    hr = decoder->object->SetInputType(0, &decoderInputType_, 0);
  } catch (...) {
    hr = E_FAIL;
  }
  decoderInputType_.pbFormat = nullptr;
  decoderInputType_.cbFormat = 0;
  if (hr != S_OK) {
    SONVEL_LOG_ERROR(kSetupTag, "Unable to setup DMO.");
    return FAILED(hr) ? hr : E_FAIL;
  }

  // What the stream announced takes effect only now that the decoder has accepted it, and only
  // while the stream is still the engine's.
  if (!IsCurrentStream(stream)) return E_FAIL;
  {
    EngineLocked hold(waveOutLock_);
    streamSampleRate_ = aac ? sampleRate : 8000;
    const UINT32 codec = CodecOfTag(tag);
    streamEncoding_ = aac ? kEncodingAac
                      : codec == kCodecAdpcm32 ? kEncodingG726_32
                      : codec == kCodecAdpcm24 ? kEncodingG726_24
                                               : kEncodingUlaw;
    streamBits_ = 16;
    waveOutFormat_ = WAVEFORMATEX{WAVE_FORMAT_PCM, 1, streamSampleRate_, streamSampleRate_ * 2, 2, 16, 0};
  }
  if (aac) decodedPartBytes_ = kAacDecodedBytes;
  {
    EngineLocked channel(channelLock_);
    if (stream != nullptr && stream != currentStream_) return E_FAIL;
    decoderReady_ = true;
  }
  return OpenSpeaker() ? S_OK : S_FALSE;
}
