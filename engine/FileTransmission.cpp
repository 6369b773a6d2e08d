// File transmission: a WAV file, checked before a byte is sent, encoded and written into the POST
// chunk by chunk from a thread of its own, paced at one chunk per interval while capture pauses.
#include "engine/AudioDataHandler.h"

#include <cstring>
#include <vector>

#include "diag/Log.h"
#include "diag/Thread.h"
#include "engine/AudioStatus.h"
#include "engine/WavFile.h"

namespace {

struct FilePacing {
  uint32_t encoderBit;
  ULONG chunkBytes;
  DWORD intervalMs;
  const char* logLine;
};

constexpr FilePacing kPacing[] = {
    {kEncoderUlaw, 480, 30, "G.711 ulaw"},      {kEncoderAlaw, 480, 30, "G.711 alaw"},
    {kEncoderG726_24, 480, 30, "G.726-24"},     {kEncoderG726_32, 480, 30, "G.726-32"},
    {kEncoderUlaw16k, 960, 15, "zelk ulaw 128 kbps"},
};

const FilePacing* PacingOf(uint32_t encoderBit) {
  for (const FilePacing& p : kPacing)
    if (p.encoderBit == encoderBit) return &p;
  return nullptr;
}

constexpr DWORD kStopWaitMs = 500;
constexpr DWORD kDefaultIntervalMs = 30;

// An open file closed on every way out.
struct FileHandle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~FileHandle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  size_t ReadAt(uint64_t offset, void* out, size_t n) const {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    DWORD got = 0;
    if (!SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) ||
        !ReadFile(handle, out, static_cast<DWORD>(n), &got, nullptr))
      return 0;
    return got;
  }
};

}  // namespace

HRESULT AudioDataHandler::StartTransmitFile(const std::string& fileName, LONG) {
  const char* tag = "Transmit file";
  // A cut name would send another file.
  if (fileName.size() >= sizeof fileTransmission_.fileName) {
    SONVEL_LOG_ERROR(tag, "file name longer than %u characters", static_cast<unsigned>(sizeof fileTransmission_.fileName - 1));
    return E_FAIL;
  }
  StopTransmitFile();
  // A thread whose stop timed out still owns the POST until it ends: never two writers in one POST.
  if (!JoinFileThread(kStopWaitMs)) {
    SONVEL_LOG_ERROR(tag, "the previous file is still being sent");
    return E_FAIL;
  }
  memcpy(fileTransmission_.fileName, fileName.c_str(), fileName.size() + 1);
  fileTransmission_.owner = this;
  fileTransmissionStop_ = false;
  if (const FilePacing* pacing = PacingOf(current_.encoderBit)) fileTransmission_.chunkBytes = pacing->chunkBytes;
  if (fileTransmission_.chunkBytes == 0) fileTransmission_.chunkBytes = 480;
  if (transmitOpen_ && waveIn_ != nullptr) {
    LogWaveInError(waveInStop(waveIn_), "StartTransmitFile");
    Sleep(20);
  }
  fileTransmissionActive_ = true;
  transmitClosing_ = false;
  InitTransmitFile();
  ThreadStart thread = StartModuleThread([this] { return TransmitFileThread(); }, THREAD_PRIORITY_TIME_CRITICAL);
  if (!thread) {
    SONVEL_LOG_ERROR(tag, "TransmitFileThread creation failed, e=%d", static_cast<int>(thread.error));
    // Nothing will send the file: capture goes on as before.
    fileTransmissionActive_ = false;
    if (transmitOpen_) RestartCapture(tag);
    return E_FAIL;
  }
  fileTransmission_.thread = thread.handle;
  fileThreadId_ = thread.id;
  return S_OK;
}

void AudioDataHandler::InitTransmitFile() {
  const char* tag = "Transmit File, initialization.";
  if (!CreateEncoder(tag)) return;
  if (postSessionClosed_) {
    HRESULT code = AUDIO_E_TRANSMIT_START_FAILED;
    UINT messageId = IDS_TRANSMIT_START_FAILED;
    postBytesWritten_ = 0;
    if (!OpenSession(&code, &messageId)) {
      SONVEL_LOG_ERROR(tag, "Failed to open http session.");
      CloseSession();
    }
  }
}

DWORD AudioDataHandler::TransmitFileThread() {
  const char* tag = "Transmit File Thread";
  DWORD intervalMs = kDefaultIntervalMs;
  if (const FilePacing* pacing = PacingOf(current_.encoderBit)) {
    SONVEL_LOG_INFO(tag, "%s", pacing->logLine);
    intervalMs = pacing->intervalMs;
  }
  fileTransmissionActive_ = true;
  const ULONG chunkBytes = fileTransmission_.chunkBytes;
  auto refuse = [&] {
    ReportError(AUDIO_E_FILE, IDS_FILE_OPEN_FAILED, IDS_REPORT_CAPTION);
    return static_cast<DWORD>(E_INVALIDARG);
  };
  try {
    FileHandle file;
    file.handle = CreateFileA(fileTransmission_.fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.handle == INVALID_HANDLE_VALUE) return refuse();
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.handle, &size)) return refuse();
    WavPcmLayout layout;
    const WavProblem problem = InspectWav(static_cast<uint64_t>(size.QuadPart),
                                          [&](uint64_t at, void* out, size_t n) { return file.ReadAt(at, out, n); },
                                          &layout);
    if (problem == WavProblem::kNotPcm) {
      SONVEL_LOG_ERROR(tag,
                       "File doesn't contain raw PCM-data, the audio format code is '%d', where only '1' is supported.",
                       static_cast<int>(layout.formatTag));
      return refuse();
    }
    if (problem == WavProblem::kUnsupportedRate) {
      SONVEL_LOG_ERROR(tag, "Audio file contains an unsupported sample rate.");
      return refuse();
    }
    if (problem != WavProblem::kOk) {
      SONVEL_LOG_ERROR(tag, "Audio file cannot be sent: %s", WavProblemText(problem));
      return refuse();
    }
    SONVEL_LOG_INFO(tag, "Audio file sample rate %i Hz", static_cast<int>(layout.samplesPerSecond));
    if (layout.samplesPerSecond == 8000 && current_.encoderBit == kEncoderUlaw16k)
      SONVEL_LOG_ERROR(tag, "Warning: Sending 8 kHz at 16 kHz (mulaw 128 kbit)");
    if (layout.samplesPerSecond == 16000 && current_.encoderBit != kEncoderUlaw16k)
      SONVEL_LOG_ERROR(tag, "Warning: Sending 16 kHz at 8 kHz");

    std::vector<BYTE> chunk(chunkBytes);
    uint64_t offset = layout.dataOffset;
    uint64_t left = layout.dataBytes;
    // Late chunks are not made up for by shorter sleeps later: the debt never goes below zero.
    ULONGLONG before = GetTickCount64();
    LONGLONG debt = 0;
    while (!fileTransmissionStop_ && left > 0) {
      const size_t want = static_cast<size_t>(left < chunkBytes ? left : chunkBytes) & ~size_t{1};
      const size_t got = file.ReadAt(offset, chunk.data(), want) & ~size_t{1};
      if (got == 0) break;
      offset += got;
      left -= got;
      if (!EncodeAndSend(chunk.data(), static_cast<ULONG>(got), 0)) break;
      const ULONGLONG now = GetTickCount64();
      debt += static_cast<LONGLONG>(intervalMs) - static_cast<LONGLONG>(now - before);
      before = now;
      if (debt > 0 && !fileTransmissionStop_)
        Sleep(static_cast<DWORD>(debt));
      else
        debt = 0;
    }
  } catch (...) {
    refuse();
    return static_cast<DWORD>(E_FAIL);
  }

  fileTransmissionActive_ = false;
  if (transmitOpen_) {
    RestartCapture("TransmitFileThread");
  } else {
    // Without a transmit channel the file's POST ends here. The host's close may hold the lock and
    // be waiting for this thread; it says so by the stop flag, and then the close does the work.
    for (;;) {
      if (fileTransmissionStop_) break;
      if (transmitLock_.TryEnter()) {
        if (!fileTransmissionStop_) CloseTransmitChannel();
        transmitLock_.Leave();
        break;
      }
      Sleep(5);
    }
  }
  ReportError(AUDIO_E_FILE_DONE);
  return 0;
}

bool AudioDataHandler::JoinFileThread(DWORD ms, DWORD* exitCode) {
  HANDLE thread = fileTransmission_.thread;
  if (exitCode != nullptr) *exitCode = 0;
  if (thread == nullptr) return true;
  if (WaitForSingleObject(thread, ms) != WAIT_OBJECT_0) return false;
  if (exitCode != nullptr && !GetExitCodeThread(thread, exitCode)) *exitCode = 0;
  CloseHandle(thread);
  fileTransmission_.thread = nullptr;
  fileThreadId_ = 0;
  return true;
}

HRESULT AudioDataHandler::StopTransmitFile() {
  if (fileTransmissionStop_ || !fileTransmissionActive_) return S_FALSE;
  fileTransmissionStop_ = true;
  if (fileTransmission_.thread != nullptr) {
    DWORD exitCode = 0;
    if (!JoinFileThread(kStopWaitMs, &exitCode)) {
      // It still owns the POST: capture stays paused and the stop flag set until it has ended (it
      // resumes capture itself on its way out).
      SONVEL_LOG_ERROR("Transmit file", "file thread still running after %u ms", static_cast<unsigned>(kStopWaitMs));
      return S_OK;
    }
    // A file the thread refused was reported as such; it is never reported as done.
    if (exitCode == 0) ReportError(AUDIO_E_FILE_DONE);
  }
  if (transmitOpen_)
    RestartCapture("StopTransmitFile");
  else
    CloseTransmitChannel();
  fileTransmissionActive_ = false;
  fileTransmissionStop_ = false;
  return S_OK;
}
