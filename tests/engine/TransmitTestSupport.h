// What the transmit tests share: the ALSA capture file that feeds wave-in, the body of the POST as
// the camera test server received it, the codec's own coding of a signal, WAV files built in memory.
#pragma once

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/WavFile.h"

// The capture device reads this file: 32-bit samples (each 16-bit sample shifted up by 16), which
// the plug in front of the file device converts back exactly.
inline void WriteCapture(const std::vector<int16_t>& pcm) {
  std::ofstream file(std::string("Z:") + ENGINE_CAPTURE_FILE, std::ios::binary | std::ios::trunc);
  for (int16_t s : pcm) {
    const int32_t wide = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(s)) << 16);
    file.write(reinterpret_cast<const char*>(&wide), 4);
  }
}

// The whole of `pcm` coded by one fresh coder, as the camera's decoder expects it.
inline std::string EncodeAll(uint32_t codec, const std::vector<int16_t>& pcm) {
  std::string all;
  for (const std::string& part : EncodeParts(codec, pcm, 1)) all += part;
  return all;
}

inline std::string Decode(uint32_t codec, const std::string& codes) { return ReferenceDecode(codec, {codes}); }

// The offset of the first byte where two byte strings differ (a length difference counts), npos when
// they are equal: a failure then names a place instead of printing kilobytes.
inline size_t FirstDifference(const std::string& a, const std::string& b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return i;
  return a.size() == b.size() ? std::string::npos : n;
}

// How many samples of `got` are not the next samples of some run of `source` taken in order (runs
// of at least 16 samples, each starting after the previous one ended). 0 means `got` is the source
// with pieces left out, and nothing changed, added or reordered.
inline size_t SamplesNotFromSource(const std::vector<int16_t>& got, const std::vector<int16_t>& source) {
  constexpr size_t kRun = 16;
  size_t from = 0, p = 0, stray = 0;
  while (p < got.size()) {
    if (got.size() - p < kRun) {
      // The tail: the next samples of the source, or silence once the file has run out.
      for (; p < got.size(); ++p, ++from)
        if (from >= source.size() ? got[p] != 0 : got[p] != source[from]) ++stray;
      break;
    }
    size_t q = from;
    for (; q + kRun <= source.size(); ++q)
      if (std::equal(got.begin() + p, got.begin() + p + kRun, source.begin() + q)) break;
    if (q + kRun > source.size()) {
      ++stray;
      ++p;
      continue;
    }
    while (p < got.size() && q < source.size() && got[p] == source[q]) ++p, ++q;
    from = q;
  }
  return stray;
}

inline std::string HeadOf(const std::string& request) {
  const size_t end = request.find("\r\n\r\n");
  return end == std::string::npos ? request : request.substr(0, end + 4);
}

inline std::string BodyOf(const std::string& request) {
  const size_t end = request.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : request.substr(end + 4);
}

inline std::string TempPath(const std::string& name) {
  char dir[MAX_PATH] = {};
  GetTempPathA(sizeof dir, dir);
  return std::string(dir) + "sonvel-transmit-" + std::to_string(GetCurrentProcessId()) + "-" + name;
}

inline std::string WriteTempFile(const std::string& name, const std::string& bytes) {
  const std::string path = TempPath(name);
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline uint32_t HeaderField32(const std::string& file, size_t at) {
  uint32_t v = 0;
  if (file.size() >= at + 4) memcpy(&v, file.data() + at, 4);
  return v;
}

inline uint16_t HeaderField16(const std::string& file, size_t at) {
  uint16_t v = 0;
  if (file.size() >= at + 2) memcpy(&v, file.data() + at, 2);
  return v;
}

inline std::string PcmBytes(const std::vector<int16_t>& pcm) {
  return std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2);
}

// A plain 44-byte-header PCM WAV file.
inline std::string WavFileBytes(uint32_t rate, const std::vector<int16_t>& pcm) {
  uint8_t header[kWavHeaderBytes];
  BuildWavHeader({1, 1, rate, 16}, pcm.size() * 2, header);
  return std::string(reinterpret_cast<char*>(header), sizeof header) + PcmBytes(pcm);
}

// An owner whose listener holds the reporting thread, as a host's listener that waits for the host's
// own thread would: the first report of `code` waits there until Release (or 5 s).
class HoldingOwner : public TestOwner {
 public:
  explicit HoldingOwner(HRESULT code)
      : code_(code), entered_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~HoldingOwner() {
    CloseHandle(entered_);
    CloseHandle(release_);
  }
  void NotifyError(HRESULT code, UINT messageId, UINT captionId) override {
    TestOwner::NotifyError(code, messageId, captionId);
    if (code == code_ && !held_.exchange(true)) {
      SetEvent(entered_);
      WaitForSingleObject(release_, 5000);
    }
  }
  bool WaitHeld(DWORD ms) { return WaitForSingleObject(entered_, ms) == WAIT_OBJECT_0; }
  void Release() { SetEvent(release_); }

 private:
  HRESULT code_;
  HANDLE entered_;
  HANDLE release_;
  std::atomic<bool> held_{false};
};

// The engine against the camera server's /post, with the capture device fed from the file above.
class TransmitTest : public EngineTest {
 protected:
  AudioEngineHandle NewTransmitEngine(uint32_t encoderBit) {
    AudioEngineHandle engine = NewEngine();
    engine->SetTransmitURL(server_->Url("/post"));
    engine->SetPopups(0);
    engine->CurrentConfig().duplexMode = kDuplexFull;
    engine->CurrentConfig().encoderBit = encoderBit;
    return engine;
  }

  // The first `bytes` of request `index`'s body once it holds that many, or what it holds after `ms`.
  std::string WaitPostBody(size_t index, size_t bytes, int ms) {
    std::string body;
    WaitFor(
        [&] {
          body = server_->Body(index, bytes);
          return body.size() >= bytes;
        },
        ms);
    return body;
  }
};
