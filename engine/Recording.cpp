// Recording: the received and the transmitted side into one WAV file, one channel each, as PCM or
// as the encoded bytes; the header is rewritten with the sizes reached whenever the file closes.
#include "engine/AudioDataHandler.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "diag/Log.h"
#include "engine/AudioStatus.h"
#include "engine/WavFile.h"

namespace {

constexpr const char* kTag = "Audio recording";
constexpr WORD kTagPcm = 0x0001;
constexpr WORD kTagAacRaw = 0x00FF;

// Format tag and bits per sample of a received stream's encoded bytes; false when not known.
bool EncodedLayout(int32_t encodingType, WORD* tag, WORD* bits) {
  switch (encodingType) {
    case kEncodingUlaw: *tag = 0x0007; *bits = 8; return true;
    case kEncodingAlaw: *tag = 0x0006; *bits = 8; return true;
    case kEncodingG726_32: *tag = 0x0040; *bits = 4; return true;
    case kEncodingG726_24: *tag = 0x0014; *bits = 3; return true;
    // Raw AAC access units: a tag of its own, never one that claims mu-law.
    case kEncodingAac: *tag = kTagAacRaw; *bits = 16; return true;
    default: return false;
  }
}

// One recorded side as it reaches the file (channels 1): the received stream of `encodingType` at
// `rate` (0 while an AAC stream's rate is not known), decoded or as it arrives.
bool ReceivedSideFormat(int32_t encodingType, DWORD rate, bool encoded, WavFormat* format) {
  *format = WavFormat{kTagPcm, 1, rate, 16};
  if (encoded && !EncodedLayout(encodingType, &format->formatTag, &format->bitsPerSample)) return false;
  return rate != 0;
}

// The transmitted side of `encoderBit`: captured at its rate, or as its encoder writes it.
bool TransmittedSideFormat(uint32_t encoderBit, bool encoded, WavFormat* format) {
  int32_t encoding;
  switch (encoderBit) {
    case kEncoderUlaw:
    case kEncoderUlaw16k: encoding = kEncodingUlaw; break;
    case kEncoderAlaw: encoding = kEncodingAlaw; break;
    case kEncoderG726_24: encoding = kEncodingG726_24; break;
    case kEncoderG726_32: encoding = kEncodingG726_32; break;
    default: return false;
  }
  return ReceivedSideFormat(encoding, encoderBit == kEncoderUlaw16k ? 16000 : 8000, encoded, format);
}

bool SameSideFormat(const WavFormat& a, const WavFormat& b) {
  return a.formatTag == b.formatTag && a.samplesPerSecond == b.samplesPerSecond && a.bitsPerSample == b.bitsPerSample;
}

// Two sides share one header only as frames of whole samples of one format: 16-bit PCM or G.711
// bytes at one rate. Interleaved G.726 codes or AAC access units would not be what such a header
// says they are.
bool Interleavable(const WavFormat& format) {
  return format.formatTag == kTagPcm || format.bitsPerSample == 8;
}

// The header of a recording of `layout`. Packed G.726 codes have no whole byte per sample: their
// block is the fewest whole bytes that hold whole codes (two 4-bit codes in one byte, eight 3-bit
// codes in three), not the zero that bits × channels / 8 gives.
void BuildRecordHeader(const WavFormat& layout, uint64_t dataBytes, BYTE header[kWavHeaderBytes]) {
  BuildWavHeader(layout, dataBytes, header);
  const unsigned bits = layout.bitsPerSample;
  if (bits == 0 || bits % 8 == 0) return;
  unsigned bytes = 1;
  while (bytes * 8 % bits != 0) ++bytes;
  const unsigned align = bytes * layout.channels;
  header[32] = static_cast<BYTE>(align);
  header[33] = static_cast<BYTE>(align >> 8);
}

bool WriteAt(HANDLE file, LONGLONG at, const void* data, DWORD n) {
  LARGE_INTEGER position;
  position.QuadPart = at;
  DWORD written = 0;
  return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && WriteFile(file, data, n, &written, nullptr) &&
         written == n;
}

}  // namespace

HRESULT AudioDataHandler::StartRecord(const std::string& fileName, LONG flags, const std::string&) {
  EngineLocked hold(recordLock_);
  if ((recordFlags_ & 3) != 0 || recordFile_ != nullptr) {
    SONVEL_LOG_ERROR(kTag, "Recording already in progress.");
    return S_FALSE;
  }
  const WORD channels = static_cast<WORD>(((flags & 1) != 0) + ((flags & 2) != 0));
  const bool encoded = (flags & 4) != 0;
  // What each side will write, as far as it is known now: the received stream once its decoder is
  // set up, else as configured; the transmitted side by the encoder in use, else the one a start
  // will make. A side whose format turns out otherwise is checked again at its first block.
  const bool streamKnown = decoderReady_;
  const int32_t receivedEncoding = streamKnown ? streamEncoding_.load() : current_.encodingType;
  const DWORD receivedRate = streamKnown ? streamSampleRate_
                             : current_.encodingType == kEncodingAac
                                 ? static_cast<DWORD>(current_.sampleRate > 0 ? current_.sampleRate : 0)
                                 : 8000;
  WavFormat received{}, transmitted{};
  const bool receivedKnown = ReceivedSideFormat(receivedEncoding, receivedRate, encoded, &received);
  const uint32_t encoderBit = encoderBitOfCodec_ != 0 ? encoderBitOfCodec_.load() : current_.encoderBit;
  const bool transmittedKnown = TransmittedSideFormat(encoderBit, encoded, &transmitted);
  // Two sides share one header only as frames of one format. Two PCM sides at rates of whole
  // factors run at the higher one, the slower side's samples repeated; two encoded sides must be
  // alike as they are.
  DWORD repeat[2] = {1, 1};
  bool shared = channels < 2;
  if (!shared && receivedKnown && transmittedKnown && Interleavable(received)) {
    const DWORD high = std::max(received.samplesPerSecond, transmitted.samplesPerSecond);
    const WavFormat& low = received.samplesPerSecond < high ? received : transmitted;
    if (!encoded && high % low.samplesPerSecond == 0) {
      repeat[0] = high / received.samplesPerSecond;
      repeat[1] = high / transmitted.samplesPerSecond;
      received.samplesPerSecond = transmitted.samplesPerSecond = high;
    }
    shared = SameSideFormat(received, transmitted);
  }
  if (!shared) {
    // A header that the two sides cannot share would lie about one of them: no file is made.
    SONVEL_LOG_ERROR(kTag, "The two sides cannot share one file: %u Hz tag %#x and %u Hz tag %#x",
                     static_cast<unsigned>(received.samplesPerSecond), static_cast<unsigned>(received.formatTag),
                     static_cast<unsigned>(transmitted.samplesPerSecond), static_cast<unsigned>(transmitted.formatTag));
    ReportError(AUDIO_E_FILE, IDS_FILE_CREATE_FAILED, IDS_REPORT_CAPTION);
    recordFlags_ = 0;
    return S_FALSE;
  }
  WavFormat layout = (flags & 1) != 0 || channels == 0 ? received : transmitted;
  layout.channels = channels;
  // An AAC stream's rate may be known only at its first block; until then the template's rate.
  if (layout.samplesPerSecond == 0) layout.samplesPerSecond = 8000;

  HANDLE file = CreateFileA(fileName.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  recordLayout_ = layout;
  recordRepeat_[0] = repeat[0];
  recordRepeat_[1] = repeat[1];
  BuildRecordHeader(layout, 0, wavHeader_);
  channelWritePositions_[0] = channelWritePositions_[1] = kWavHeaderBytes;
  recordDataEnd_ = kWavHeaderBytes;
  if (file == INVALID_HANDLE_VALUE || !WriteAt(file, 0, wavHeader_, kWavHeaderBytes)) {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    ReportError(AUDIO_E_FILE, IDS_FILE_CREATE_FAILED, IDS_REPORT_CAPTION);
    recordFlags_ = 0;
    return S_FALSE;
  }
  recordFile_ = file;
  recordFlags_ = flags;
  return S_OK;
}

void AudioDataHandler::RecordSide(int side, const BYTE* pcm, ULONG pcmBytes, const BYTE* encoded, ULONG encodedBytes) {
  EngineLocked hold(recordLock_);
  const LONG flags = recordFlags_;
  if ((flags & (1 << side)) == 0) return;
  const bool asEncoded = (flags & 4) != 0;
  if (recordFile_ != nullptr) {
    // The block as it is: the header must describe it, whatever was foreseen when the file began.
    WavFormat now{};
    const bool known = side == 0 ? ReceivedSideFormat(streamEncoding_.load(), streamSampleRate_, asEncoded, &now)
                                 : TransmittedSideFormat(encoderBitOfCodec_, asEncoded, &now);
    WavFormat recorded = recordLayout_;
    recorded.samplesPerSecond /= recordRepeat_[side];
    if (!known || !SameSideFormat(now, recorded)) {
      if (known && recordLayout_.channels == 1 && recordDataEnd_ == kWavHeaderBytes) {
        // Nothing written yet: the one side's header takes the format it really has.
        now.channels = 1;
        recordLayout_ = now;
      } else {
        SONVEL_LOG_ERROR(kTag, "Side %d now at %u Hz tag %#x, the file holds %u Hz tag %#x: recording ended", side,
                         static_cast<unsigned>(now.samplesPerSecond), static_cast<unsigned>(now.formatTag),
                         static_cast<unsigned>(recorded.samplesPerSecond), static_cast<unsigned>(recorded.formatTag));
        recordFlags_ = 0;
        FinishRecordFile();
        ReportError(AUDIO_E_FILE, IDS_FILE_WRITE_FAILED, IDS_REPORT_CAPTION);
        return;
      }
    }
  }
  const int channel = side == 0 ? 0 : recordLayout_.channels - 1;
  const BYTE* data = asEncoded ? encoded : pcm;
  ULONG length = asEncoded ? encodedBytes : pcmBytes;
  std::vector<int16_t> repeated;
  if (!asEncoded && recordRepeat_[side] > 1 && data != nullptr) {
    // The slower side at the file's rate: each sample held for the whole factor.
    const DWORD factor = recordRepeat_[side];
    repeated.reserve(static_cast<size_t>(length / 2) * factor);
    for (ULONG at = 0; at + 2 <= length; at += 2) {
      int16_t sample;
      std::memcpy(&sample, data + at, 2);
      repeated.insert(repeated.end(), factor, sample);
    }
    data = reinterpret_cast<const BYTE*>(repeated.data());
    length = static_cast<ULONG>(repeated.size() * 2);
  }
  RecordSamples(data, length, channel < 0 ? 0 : channel);
}

LONG AudioDataHandler::RecordSamples(const BYTE* data, ULONG length, int channel) {
  EngineLocked hold(recordLock_);
  if (recordFile_ == nullptr) {
    recordFlags_ = 0;
    ReportError(AUDIO_E_FILE, IDS_FILE_WRITE_FAILED, IDS_REPORT_CAPTION);
    return 1;
  }
  if (data == nullptr || length == 0) return 0;
  bool written;
  if (recordLayout_.channels <= 1) {
    written = WriteAt(recordFile_, recordDataEnd_, data, length);
    if (written) recordDataEnd_ += length;
  } else {
    // Frames of both channels: this channel's sample sits at channel × s in each. The frames already
    // written by the other channel are read back so its samples stay; frames it has not reached yet
    // hold zeros until it does.
    const ULONG s = std::max<ULONG>(1, recordLayout_.bitsPerSample / 8u);
    const ULONG frameBytes = s * recordLayout_.channels;
    const ULONG frames = length / s;
    const LONGLONG start = channelWritePositions_[channel];
    std::vector<BYTE> region(static_cast<size_t>(frames) * frameBytes, 0);
    if (start < recordDataEnd_) {
      LARGE_INTEGER at;
      at.QuadPart = start;
      DWORD got = 0;
      const DWORD existing = static_cast<DWORD>(std::min<LONGLONG>(recordDataEnd_ - start, region.size()));
      if (SetFilePointerEx(recordFile_, at, nullptr, FILE_BEGIN)) ReadFile(recordFile_, region.data(), existing, &got, nullptr);
    }
    for (ULONG f = 0; f < frames; ++f)
      std::copy(data + f * s, data + f * s + s, region.begin() + f * frameBytes + channel * s);
    written = region.empty() || WriteAt(recordFile_, start, region.data(), static_cast<DWORD>(region.size()));
    if (written) {
      channelWritePositions_[channel] = start + static_cast<LONGLONG>(region.size());
      recordDataEnd_ = std::max(recordDataEnd_, channelWritePositions_[channel]);
    }
  }
  // No flush per block: WriteFile hands the bytes to the system at once, so a crash of the host
  // keeps them; only the header waits for the close.
  if (!written) {
    SONVEL_LOG_ERROR(kTag, "write failed, e=%u", static_cast<unsigned>(GetLastError()));
    recordFlags_ = 0;
    FinishRecordFile();
    ReportError(AUDIO_E_FILE, IDS_FILE_WRITE_FAILED, IDS_REPORT_CAPTION);
    return 1;
  }
  return 0;
}

void AudioDataHandler::FinishRecordFile() {
  if (recordFile_ == nullptr) return;
  BuildRecordHeader(recordLayout_, static_cast<uint64_t>(recordDataEnd_ - kWavHeaderBytes), wavHeader_);
  if (!WriteAt(recordFile_, 0, wavHeader_, kWavHeaderBytes))
    SONVEL_LOG_ERROR(kTag, "header not written, e=%u", static_cast<unsigned>(GetLastError()));
  CloseHandle(recordFile_);
  recordFile_ = nullptr;
}

HRESULT AudioDataHandler::StopRecord() {
  EngineLocked hold(recordLock_);
  recordFlags_ = 0;
  FinishRecordFile();
  return S_OK;
}
