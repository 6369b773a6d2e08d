// Recording: the received and the transmitted side into one WAV file, one channel each, as PCM or
// as the encoded bytes; the header is rewritten with the sizes reached whenever the file closes.
#include "engine/AudioDataHandler.h"

#include <algorithm>
#include <vector>

#include "diag/Log.h"
#include "engine/AudioStatus.h"
#include "engine/WavFile.h"

namespace {

constexpr const char* kTag = "Audio recording";

// Format tag and bits per sample of the encoded stream, by encoding type; false to keep the last.
bool EncodedLayout(int32_t encodingType, WORD* tag, WORD* bits) {
  switch (encodingType) {
    case kEncodingUlaw: *tag = 0x0007; *bits = 8; return true;
    case kEncodingAlaw: *tag = 0x0006; *bits = 8; return true;
    case kEncodingG726_32: *tag = 0x0040; *bits = 4; return true;
    case kEncodingG726_24: *tag = 0x0014; *bits = 3; return true;
    // Raw AAC access units: a tag of its own, never one that claims mu-law.
    case kEncodingAac: *tag = 0x00FF; *bits = 16; return true;
    default: return false;
  }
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
  Locked hold(recordLock_);
  if ((recordFlags_ & 3) != 0 || recordFile_ != nullptr) {
    SONVEL_LOG_ERROR(kTag, "Recording already in progress.");
    return S_FALSE;
  }
  const WORD channels = static_cast<WORD>(((flags & 1) != 0) + ((flags & 2) != 0));
  RecordLayout layout = recordLayout_;
  layout.channels = channels;
  layout.formatTag = 1;
  layout.bitsPerSample = 16;
  if ((flags & 4) != 0) {
    WORD tag = recordLayout_.formatTag, bits = recordLayout_.bitsPerSample;
    if (EncodedLayout(current_.encodingType, &tag, &bits)) {
      layout.formatTag = tag;
      layout.bitsPerSample = bits;
    } else {
      layout.formatTag = recordLayout_.formatTag;
    }
  }
  // The rate the recorded side runs at: the stream's for the received side, the capture's for the
  // transmitted side alone.
  if ((flags & 1) != 0)
    layout.samplesPerSecond = aacStream_ ? streamSampleRate_ : 8000;
  else
    layout.samplesPerSecond = current_.encoderBit == kEncoderUlaw16k ? 16000 : 8000;

  HANDLE file = CreateFileA(fileName.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  recordLayout_ = layout;
  BuildWavHeader({layout.formatTag, layout.channels, layout.samplesPerSecond, layout.bitsPerSample}, 0, wavHeader_);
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
  Locked hold(recordLock_);
  const LONG flags = recordFlags_;
  if ((flags & (1 << side)) == 0) return;
  const bool asEncoded = (flags & 4) != 0;
  const int channel = side == 0 ? 0 : recordLayout_.channels - 1;
  RecordSamples(asEncoded ? encoded : pcm, asEncoded ? encodedBytes : pcmBytes, channel < 0 ? 0 : channel);
}

LONG AudioDataHandler::RecordSamples(const BYTE* data, ULONG length, int channel) {
  Locked hold(recordLock_);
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
  BuildWavHeader({recordLayout_.formatTag, recordLayout_.channels, recordLayout_.samplesPerSecond,
                  recordLayout_.bitsPerSample},
                 static_cast<uint64_t>(recordDataEnd_ - kWavHeaderBytes), wavHeader_);
  if (!WriteAt(recordFile_, 0, wavHeader_, kWavHeaderBytes))
    SONVEL_LOG_ERROR(kTag, "header not written, e=%u", static_cast<unsigned>(GetLastError()));
  CloseHandle(recordFile_);
  recordFile_ = nullptr;
}

HRESULT AudioDataHandler::StopRecord() {
  Locked hold(recordLock_);
  recordFlags_ = 0;
  FinishRecordFile();
  return S_OK;
}
