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
  // Outside the transmit lock: the thread being stopped takes it on its way out.
  StopTransmitFile();
  // A thread whose stop timed out still owns the POST until it ends: never two writers in one POST.
  if (!JoinFileThread(kStopWaitMs)) {
    SONVEL_LOG_ERROR(tag, "the previous file is still being sent");
    return E_FAIL;
  }
  // Starting a file opens the transmit side as an open of the channel does.
  EngineLocked hold(transmitLock_);
  memcpy(fileTransmission_.fileName, fileName.c_str(), fileName.size() + 1);
  fileTransmission_.owner = this;
  fileTransmissionStop_ = false;
  fileTransmission_.encoderBit = current_.encoderBit;
  if (const FilePacing* pacing = PacingOf(fileTransmission_.encoderBit)) fileTransmission_.chunkBytes = pacing->chunkBytes;
  if (fileTransmission_.chunkBytes == 0) fileTransmission_.chunkBytes = 480;
  const std::shared_ptr<CaptureDevice> device = HeldCaptureDevice();
  if (transmitOpen_ && device != nullptr) {
    LogWaveInError(waveInStop(device->handle), "StartTransmitFile");
    Sleep(20);
  }
  fileTransmissionActive_ = true;
  fileFinished_ = false;
  transmitClosing_ = false;
  HRESULT code = AUDIO_E_TRANSMIT_START_FAILED;
  UINT messageId = IDS_TRANSMIT_START_FAILED;
  if (!InitTransmitFile(&code, &messageId)) {
    // Nothing can carry the file: it is a transmission that failed, never one that is done.
    ReportError(code, messageId, IDS_REPORT_CAPTION);
    FinishTransmitFile(tag);
    return E_FAIL;
  }
  fileThreadEnd_ = kFileThreadRunning;
  ThreadStart thread =
      StartModuleThread([self = KeepAlive()] { return self->TransmitFileThread(); }, THREAD_PRIORITY_TIME_CRITICAL);
  if (!thread) {
    SONVEL_LOG_ERROR(tag, "TransmitFileThread creation failed, e=%d", static_cast<int>(thread.error));
    // Nothing will send the file: the transmit side goes on as before.
    fileThreadEnd_ = kFileThreadDone;
    FinishTransmitFile(tag);
    return E_FAIL;
  }
  fileTransmission_.thread = thread.handle;
  fileThreadId_ = thread.id;
  return S_OK;
}

bool AudioDataHandler::InitTransmitFile(HRESULT* code, UINT* messageId) {
  const char* tag = "Transmit File, initialization.";
  // The encoder of an open channel carries the file too, so the camera's decoder goes on unbroken.
  if (HeldEncoder() == nullptr && !CreateEncoder(tag, fileTransmission_.encoderBit)) {
    SONVEL_LOG_ERROR(tag, "no encoder for encoder bit %u", static_cast<unsigned>(fileTransmission_.encoderBit));
    return false;
  }
  if (postSessionClosed_) {
    postBytesWritten_ = 0;
    if (!OpenSession(code, messageId)) {
      SONVEL_LOG_ERROR(tag, "Failed to open http session.");
      CloseSession();
      return false;
    }
  }
  return true;
}

DWORD AudioDataHandler::TransmitFileThread() {
  bool sendFailed = false;
  const DWORD exitCode = SendFile(&sendFailed);
  // Whoever ends last ends the transmission. A close that is still waiting for this thread does it
  // all; otherwise (no close, or one that gave up waiting) the thread does it under the lock.
  const int end = fileThreadEnd_.exchange(kFileThreadDone);
  if (end != kFileCloseWaiting) {
    EngineLocked hold(transmitLock_);
    // A file that could not be used leaves capture paused until the host stops the transmission.
    if (end == kFileCloseGaveUp || exitCode == 0 || sendFailed) FinishTransmitFile("TransmitFileThread");
  }
  // A failed write was reported as what it was; the file was not sent.
  if (exitCode == 0) ReportError(AUDIO_E_FILE_DONE);
  return exitCode;
}

DWORD AudioDataHandler::SendFile(bool* sendFailed) {
  const char* tag = "Transmit File Thread";
  const uint32_t encoderBit = fileTransmission_.encoderBit;
  DWORD intervalMs = kDefaultIntervalMs;
  if (const FilePacing* pacing = PacingOf(encoderBit)) {
    SONVEL_LOG_INFO(tag, "%s", pacing->logLine);
    intervalMs = pacing->intervalMs;
  }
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
    if (layout.samplesPerSecond == 8000 && encoderBit == kEncoderUlaw16k)
      SONVEL_LOG_ERROR(tag, "Warning: Sending 8 kHz at 16 kHz (mulaw 128 kbit)");
    if (layout.samplesPerSecond == 16000 && encoderBit != kEncoderUlaw16k)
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
      if (!EncodeAndSend(chunk.data(), static_cast<ULONG>(got), 0)) {
        *sendFailed = true;
        return static_cast<DWORD>(E_FAIL);
      }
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

// Under the transmit lock. Capture resumes, or the transmit side that the file opened is closed.
void AudioDataHandler::FinishTransmitFile(const char* operation) {
  if (!fileFinished_) {
    fileFinished_ = true;
    fileTransmissionActive_ = false;
    if (transmitOpen_)
      RestartCapture(operation);
    else
      CloseTransmitChannel();
  }
  fileTransmissionActive_ = false;
  fileTransmissionStop_ = false;
}

HRESULT AudioDataHandler::StopTransmitFile() {
  if (fileTransmissionStop_ || !fileTransmissionActive_) return S_FALSE;
  fileTransmissionStop_ = true;
  if (fileTransmission_.thread != nullptr) {
    DWORD exitCode = 0;
    if (!JoinFileThread(kStopWaitMs, &exitCode)) {
      // It still uses the POST: it ends the transmission itself when it has stopped.
      SONVEL_LOG_ERROR("Transmit file", "file thread still running after %u ms", static_cast<unsigned>(kStopWaitMs));
      return S_OK;
    }
    // A file the thread refused, or could not send, was reported as such; never as done.
    if (exitCode == 0) ReportError(AUDIO_E_FILE_DONE);
  }
  EngineLocked hold(transmitLock_);
  FinishTransmitFile("StopTransmitFile");
  return S_OK;
}

// The close's part in a file transmission, under the transmit lock: the file stops, and the close
// ends the transmission itself. A thread still sending after the bounded wait ends it when it has
// stopped; what it still uses (the encoder of its chunk among it) it holds itself.
void AudioDataHandler::EndFileTransmissionForClose() {
  bool threadOutOfTheWay = true;
  if (fileTransmission_.thread != nullptr && fileThreadId_ != GetCurrentThreadId()) {
    const bool wasActive = fileTransmissionActive_ && !fileTransmissionStop_;
    int end = kFileThreadRunning;
    // A thread that has already passed its end needs nothing more of the transmit side (it may be
    // waiting for this lock, or for a listener), so the close does not wait for it.
    if (fileThreadEnd_.compare_exchange_strong(end, kFileCloseWaiting)) {
      fileTransmissionStop_ = true;
      DWORD exitCode = 0;
      if (JoinFileThread(kStopWaitMs, &exitCode)) {
        if (wasActive && exitCode == 0) ReportError(AUDIO_E_FILE_DONE);
      } else {
        end = kFileCloseWaiting;
        threadOutOfTheWay = !fileThreadEnd_.compare_exchange_strong(end, kFileCloseGaveUp);
        if (!threadOutOfTheWay)
          SONVEL_LOG_ERROR("Close transmit channel", "file thread still sending after %u ms; it ends the transmission",
                           static_cast<unsigned>(kStopWaitMs));
      }
    }
  }
  fileFinished_ = true;
  fileTransmissionActive_ = false;
  // A thread still in its loop sends nothing more while the stop stays set; it clears it at its end.
  if (threadOutOfTheWay) fileTransmissionStop_ = false;
}
