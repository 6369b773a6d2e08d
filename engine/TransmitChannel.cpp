// The transmit channel: the checks against the server's configuration, the POST opened with its
// retries, the capture thread that encodes every wave-in block and writes it into the POST, the
// POST size limit (halved behind a proxy after broken connections), and the close.
#include "engine/AudioDataHandler.h"

#include <wininet.h>

#include <cstring>

#include "diag/Log.h"
#include "diag/SystemError.h"
#include "diag/Text.h"
#include "diag/Thread.h"
#include "engine/AudioStatus.h"
#include "net/WinInetClient.h"

namespace {

constexpr ULONG kDirectPostLimit = 9995999;
constexpr ULONG kProxyPostLimit = 2000000;
constexpr ULONG kPostLimitMargin = 4000;
constexpr ULONG kSmallestHalvedLimit = 20000;
constexpr int kOpenAttempts = 6;
constexpr DWORD kRetryWaitsMs[kOpenAttempts - 1] = {500, 1000, 2000, 4000, 8000};
constexpr DWORD kPostFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION |
                             INTERNET_FLAG_PRAGMA_NOCACHE;  // 0x84400100
constexpr DWORD kCaptureStartMs = 5000;
// How long a close waits for the capture thread. It waits no longer for a thread inside a report
// (whose listener may wait for the host's thread, which is here) nor for one inside a network
// write: a block the thread is working on keeps its device, and the chunk its encoder, alive until
// the thread is done with them, and a write that ends after its POST was closed is counted toward
// nothing and reported to nobody. So the longer wait a write once had protects nothing any more.
constexpr DWORD kCaptureStopMs = 400;
// The dialog for an untrusted certificate is shown again only while the user accepts it, and never
// more often than this.
constexpr int kMaxDialogRounds = 4;
constexpr const char* kContentLength = "Content-Length: 9995999";

// What each encoder bit sends.
struct Encoding {
  uint32_t encoderBit;
  uint32_t codecType;
  const char* logLine;
  ULONG rate;
  const char* contentType;
};

constexpr Encoding kEncodings[] = {
    {kEncoderUlaw, kCodecUlaw, "using G711-ulaw", 8000, "Content-Type: audio/basic\r\n\r\n"},
    {kEncoderAlaw, kCodecAlaw, "using G711-alaw", 8000, "Content-Type: audio/basic\r\n\r\n"},
    {kEncoderG726_24, kCodecAdpcm24, "using G726-24", 8000, "Content-Type: audio/G726-24\r\n\r\n"},
    {kEncoderG726_32, kCodecAdpcm32, "using G726-32", 8000, "Content-Type: audio/G726-32\r\n\r\n"},
    {kEncoderUlaw16k, kCodecUlaw, "using G711-128", 16000, "Content-Type: audio/zelk-mulaw-128\r\n\r\n"},
};

const Encoding* EncodingOf(uint32_t encoderBit) {
  for (const Encoding& e : kEncodings)
    if (e.encoderBit == encoderBit) return &e;
  return nullptr;
}

LONGLONG Ticks() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// The request handle as the capture or file thread sees it while the host's thread may close it.
HINTERNET LoadHandle(HINTERNET* handle) { return __atomic_load_n(handle, __ATOMIC_ACQUIRE); }
void StoreHandle(HINTERNET* handle, HINTERNET value) { __atomic_store_n(handle, value, __ATOMIC_RELEASE); }

// Wine's WinINet passes the socket's own error up where Windows names the connection's state.
DWORD ConnectionError(DWORD error) {
  if (error == WSAECONNRESET) return ERROR_INTERNET_CONNECTION_RESET;
  if (error == WSAECONNABORTED || error == WSAESHUTDOWN) return ERROR_INTERNET_CONNECTION_ABORTED;
  return error;
}

bool QueryStatus(HINTERNET request, DWORD* status) {
  DWORD size = sizeof *status;
  return HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, status, &size, nullptr) != FALSE;
}

// Reads what is left of an answer, so the request handle can be sent again.
void DrainAnswer(HINTERNET request) {
  char sink[1024];
  DWORD got = 0;
  for (int i = 0; i < 64 && InternetReadFile(request, sink, sizeof sink, &got) && got > 0; ++i) {
  }
}

}  // namespace

HRESULT AudioDataHandler::SetTransmitURL(const std::wstring& url) {
  transmitUrl_ = url;
  return url.empty() ? S_FALSE : S_OK;
}

std::wstring AudioDataHandler::GetTransmitURL() const { return transmitUrl_; }

void AudioDataHandler::SetProxySeam(bool proxyOn, ULONG postSizeLimit) {
  proxySeam_ = proxyOn;
  proxyOn_ = proxyOn;
  postSizeLimit_ = postSizeLimit;
}

AudioDataHandler::Encoder::~Encoder() {
  if (ops != nullptr) {
    if (state != nullptr) ops->destroy(state);
    CodecFree(ops);
  }
}

std::shared_ptr<AudioDataHandler::Encoder> AudioDataHandler::HeldEncoder() const { return std::atomic_load(&encoder_); }

std::shared_ptr<AudioDataHandler::CaptureDevice> AudioDataHandler::HeldCaptureDevice() const {
  return std::atomic_load(&captureDevice_);
}

bool AudioDataHandler::CaptureDevice::Holds(const WAVEHDR* header) const {
  for (const WaveBlock& block : blocks)
    if (&block.header == header) return true;
  return false;
}

void AudioDataHandler::CaptureDevice::Stop() const {
  if (handle == nullptr) return;
  LogWaveInError(waveInStop(handle), "waveInStop");
  LogWaveInError(waveInReset(handle), "waveInReset");
}

// On whichever thread lets go last: the channel's close, or the capture thread after the block it
// was working on. The reset has given every block back before the unprepare.
AudioDataHandler::CaptureDevice::~CaptureDevice() {
  const char* tag = "Close transmit channel";
  Stop();
  for (int i = 0; i < 4; ++i) {
    WaveBlock& block = blocks[i];
    if (handle != nullptr && (block.header.dwFlags & WHDR_PREPARED) != 0) {
      MMRESULT result = waveInUnprepareHeader(handle, &block.header, sizeof block.header);
      for (int round = 0; result == WAVERR_STILLPLAYING && round < 10; ++round) {
        SONVEL_LOG_INFO(tag, "still playing");
        waveInReset(handle);
        Sleep(5);
        result = waveInUnprepareHeader(handle, &block.header, sizeof block.header);
      }
      if (result != MMSYSERR_NOERROR) {
        // The device may still write into it: keep the memory rather than free it under the device.
        SONVEL_LOG_ERROR(tag, "Could not remove transmit data, %d.", i);
        continue;
      }
    }
    if (block.bytes.data != nullptr) FreeByteBuffer(&block.bytes);
  }
  if (handle != nullptr) LogWaveInError(waveInClose(handle), "waveInClose");
}

bool AudioDataHandler::CaptureThreadAlive() const {
  return captureThread_ != nullptr && WaitForSingleObject(captureThread_, 0) == WAIT_TIMEOUT;
}

bool AudioDataHandler::OpenTransmitChannel() {
  const char* tag = "Open transmit channel";
  // One lock orders every open and close of the channel, the file thread's close among them.
  EngineLocked hold(transmitLock_);
  transmitClosing_ = false;
  if (transmitOpen_) {
    // Alive means all of it: a broken write ends the capture thread, and the POST it wrote into is
    // gone with it.
    if (CaptureThreadAlive() && HeldEncoder() != nullptr && HeldCaptureDevice() != nullptr && !postSessionClosed_) {
      SONVEL_LOG_INFO(tag, "already open");
      return true;
    }
    SONVEL_LOG_INFO(tag, "restart");
    CloseTransmitChannel();
    transmitClosing_ = false;
    if (transmitOpen_) {
      SONVEL_LOG_INFO(tag, "failed to stop, do not start");
      return false;
    }
  }
  if (transmitUrl_.empty()) {
    SONVEL_LOG_INFO(tag, "AudioTransmitURL is not set");
    return false;
  }
  if (!current_.audioEnabled || current_.duplexMode == kDuplexReceiveOnly) {
    SONVEL_LOG_INFO(tag, "Audio disabled or not post mode.");
    CloseTransmitChannel();
    return false;
  }
  if (fetched_.connectedPostClients > 0) {
    ReportError(AUDIO_E_TRANSMIT_BUSY);
    return false;
  }
  if (current_.duplexMode != kDuplexFull && fetched_.maxClients <= fetched_.connectedClients) {
    ReportError(AUDIO_E_MAX_CLIENTS);
    return false;
  }
  if (waveInGetNumDevs() == 0) {
    SONVEL_LOG_ERROR(tag, "No audio input device available");
    return false;
  }
  const Encoding* encoding = EncodingOf(current_.encoderBit);
  uint32_t blockBytes = 0;
  if (encoding == nullptr || !CaptureBytesOfEncoder(current_.encoderBit, &blockBytes)) {
    SONVEL_LOG_ERROR(tag, "encoder bit %u cannot be transmitted", static_cast<unsigned>(current_.encoderBit));
    return false;
  }
  if (HeldCaptureDevice() == nullptr) captureBlockBytes_ = blockBytes;

  postBytesWritten_ = 0;
  if (postSessionClosed_) {
    ResetEvent(abortEvent_);
    HRESULT code = AUDIO_E_TRANSMIT_START_FAILED;
    UINT messageId = IDS_TRANSMIT_START_FAILED;
    for (int attempt = 0;; ++attempt) {
      if (attempt > 0 && WaitForSingleObject(abortEvent_, kRetryWaitsMs[attempt - 1]) == WAIT_OBJECT_0) {
        SONVEL_LOG_INFO(tag, "Attempt(s) to open transmit channel was aborted");
        CloseSession();
        return false;
      }
      code = AUDIO_E_TRANSMIT_START_FAILED;
      messageId = IDS_TRANSMIT_START_FAILED;
      bool loginRefused = false;
      if (OpenSession(&code, &messageId, &loginRefused)) break;
      CloseSession();
      if (loginRefused || attempt + 1 == kOpenAttempts) {
        SONVEL_LOG_ERROR(tag, "failed to open http session");
        ReportError(code, messageId, IDS_REPORT_CAPTION);
        return false;
      }
    }
  }

  if (!CaptureThreadAlive()) {
    if (captureThread_ != nullptr) JoinThread(&captureThread_, INFINITE);  // it has ended
    ResetEvent(captureReady_);
    ThreadStart thread = StartModuleThread([self = KeepAlive()] { return self->TransmitThread(); }, THREAD_PRIORITY_HIGHEST);
    if (!thread) {
      SONVEL_LOG_ERROR(tag, "capture thread creation failed, e=%u", static_cast<unsigned>(thread.error));
      CloseSession();
      return false;
    }
    captureThread_ = thread.handle;
    captureThreadId_ = thread.id;
    // The device posts its messages to the thread's queue, which must exist first.
    HANDLE wait[2] = {captureReady_, captureThread_};
    WaitForMultipleObjects(2, wait, FALSE, kCaptureStartMs);
  }
  if (!CreateEncoder(tag, current_.encoderBit)) {
    CloseSession();
    return false;
  }
  if (HeldCaptureDevice() != nullptr) {
    transmitOpen_ = true;
    return true;
  }
  if (!OpenWaveIn(encoding->rate)) {
    transmitOpen_ = false;
    CloseSession();
    return false;
  }
  return true;
}

bool AudioDataHandler::CreateEncoder(const char* tag, uint32_t bit) {
  const std::shared_ptr<Encoder> inUse = HeldEncoder();
  if (inUse != nullptr && inUse->encoderBit == bit) return true;
  // An encoder bit that cannot be sent leaves the encoder in use alone.
  const Encoding* encoding = EncodingOf(bit);
  if (encoding == nullptr) return false;
  DestroyEncoder();
  SONVEL_LOG_INFO(tag, "%s", encoding->logLine);
  auto encoder = std::make_shared<Encoder>();
  encoder->ops = CreateCodecOps(encoding->codecType);
  if (encoder->ops == nullptr) return false;
  encoder->state = encoder->ops->create();
  if (encoder->state == nullptr) return false;
  encoder->encoderBit = bit;
  std::atomic_store(&encoder_, std::move(encoder));
  encoderBitOfCodec_ = bit;
  return true;
}

// The channel lets go of its encoder; a thread in the middle of a chunk still holds it.
void AudioDataHandler::DestroyEncoder() {
  std::atomic_store(&encoder_, std::shared_ptr<Encoder>());
  encoderBitOfCodec_ = 0;
}

bool AudioDataHandler::OpenWaveIn(ULONG rate) {
  const char* tag = "Open transmit channel";
  waveInFormat_ = PCMWAVEFORMAT{{WAVE_FORMAT_PCM, 1, rate, rate * 2, 2}, 16};
  auto device = std::make_shared<CaptureDevice>();
  MMRESULT result = waveInOpen(&device->handle, WAVE_MAPPER, reinterpret_cast<const WAVEFORMATEX*>(&waveInFormat_),
                               captureThreadId_, 0, CALLBACK_THREAD);
  if (!LogWaveInError(result, "waveInOpen")) {
    device->handle = nullptr;
    return false;
  }
  if (device->handle == nullptr || HeldEncoder() == nullptr) {
    SONVEL_LOG_ERROR(tag, "Failed opening, handle is not valid");
    return false;
  }
  // A failure from here on closes what was made with the device.
  for (WaveBlock& block : device->blocks) {
    if (InitByteBuffer(&block.bytes, captureBlockBytes_) != kCodecOk) return false;
    block.header.lpData = reinterpret_cast<LPSTR>(block.bytes.data);
    block.header.dwBufferLength = captureBlockBytes_;
    if (!LogWaveInError(waveInPrepareHeader(device->handle, &block.header, sizeof block.header),
                        "waveInPrepareHeader") ||
        !LogWaveInError(waveInAddBuffer(device->handle, &block.header, sizeof block.header), "waveInAddBuffer"))
      return false;
  }
  // The channel's before the start: the first block may be done before waveInStart returns, and it
  // belongs to the POST like every other.
  std::atomic_store(&captureDevice_, device);
  transmitOpen_ = true;
  // While a file is being sent its chunks go out whole and in order: capture starts when it ends.
  if (fileTransmissionActive_) return true;
  if (!LogWaveInError(waveInStart(device->handle), "waveInStart")) {
    CloseWaveIn();
    return false;
  }
  return true;
}

void AudioDataHandler::CloseWaveIn() {
  transmitClosing_ = true;
  const std::shared_ptr<CaptureDevice> device = std::atomic_exchange(&captureDevice_, std::shared_ptr<CaptureDevice>());
  // Capture stops now; the device closes when the capture thread is done with a block it holds.
  if (device != nullptr) device->Stop();
}

bool AudioDataHandler::OpenSession(HRESULT* code, UINT* messageId, bool* loginRefused) {
  const char* tag = "Open session";
  if (transmitUrl_.empty()) return false;
  HINTERNET session = InternetOpenA("Audio client", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (session == nullptr) {
    SONVEL_LOG_INFO(tag, "Failed to open Internet Session.");
    return false;
  }
  postSession_ = session;

  // Whether the system sends through a named proxy; the test seam only changes the size limit.
  bool namedProxy = false;
  alignas(8) BYTE proxy[4096] = {};
  DWORD proxySize = sizeof proxy;
  if (!InternetQueryOptionA(nullptr, INTERNET_OPTION_PROXY, proxy, &proxySize)) {
    SONVEL_LOG_INFO(tag, "InternetQueryOption failed! (%u)", static_cast<unsigned>(GetLastError()));
  } else {
    namedProxy = reinterpret_cast<INTERNET_PROXY_INFO*>(proxy)->dwAccessType == INTERNET_OPEN_TYPE_PROXY;
    if (!proxySeam_) {
      proxyOn_ = namedProxy;
      if (!namedProxy) postSizeLimit_ = kDirectPostLimit;
    }
  }
  if (proxySeam_) proxyOn_ = true;

  URLParts parts;
  if (!CrackURL(transmitUrl_, tag, &parts)) return false;
  const std::string path = parts.path.empty() ? "/" : parts.path;

  const std::string user = Narrow(OwnerUsername());
  const std::string password = Narrow(OwnerPassword());
  HINTERNET connection = InternetConnectA(session, parts.hostName.c_str(), parts.port, user.c_str(), password.c_str(),
                                          INTERNET_SERVICE_HTTP, 0, 0);
  if (connection == nullptr) {
    SONVEL_LOG_INFO(tag, "Failed to connect");
    return false;
  }
  postConnection_ = connection;
  // A stalled camera must not hold the host's thread (the sends) or the capture thread (the
  // writes) without bound.
  const DWORD timeout = static_cast<DWORD>(OwnerNetworkTimeout() > 0 ? OwnerNetworkTimeout() : 15000);
  for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT})
    InternetSetOptionA(connection, option, const_cast<DWORD*>(&timeout), sizeof timeout);

  DWORD flags = kPostFlags;
  if (parts.scheme == INTERNET_SCHEME_HTTPS) {
    flags |= INTERNET_FLAG_SECURE;
  } else if (parts.scheme != INTERNET_SCHEME_HTTP) {
    SONVEL_LOG_ERROR(tag, "Internet scheme not HTTP or HTTPS");
    return false;
  }
  auto openRequest = [&]() -> HINTERNET {
    HINTERNET request = HttpOpenRequestA(connection, "POST", path.c_str(), nullptr, nullptr, nullptr, flags, 0);
    if (request != nullptr)
      for (DWORD option : {INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT})
        InternetSetOptionA(request, option, const_cast<DWORD*>(&timeout), sizeof timeout);
    return request;
  };
  HINTERNET request = openRequest();
  if (request == nullptr) {
    SONVEL_LOG_INFO(tag, "Failed to open request handle");
    return false;
  }
  StoreHandle(&postRequest_, request);

  // The empty POST first: it tells whether the camera takes audio now, and it answers a login
  // challenge with the connection's credentials. A streamed POST is never resent after a 401, so
  // only a request that has passed the login carries them into the audio. A login the camera still
  // refuses goes to the system's login dialog when it is allowed.
  DWORD status = 0;
  bool sent = HttpSendRequestA(request, nullptr, 0, nullptr, 0) != FALSE;
  DWORD sendError = sent ? 0 : GetLastError();
  for (int round = 0;; ++round) {
    if (!QueryStatus(request, &status)) {
      if (!sent && sendError != ERROR_INTERNET_INVALID_CA)
        SONVEL_LOG_INFO(tag, "preliminary POST failed (%u)", static_cast<unsigned>(sendError));
      InternetCloseHandle(request);
      StoreHandle(&postRequest_, nullptr);
      request = openRequest();
      if (request == nullptr) {
        SONVEL_LOG_INFO(tag, "Failed to open request handle");
        return false;
      }
      StoreHandle(&postRequest_, request);
      break;
    }
    if (status == HTTP_STATUS_SERVICE_UNAVAIL) {
      *code = AUDIO_E_TRANSMIT_BUSY;
      *messageId = IDS_TRANSMIT_BUSY;
      return false;
    }
    // A proxy's login only means something through a proxy; without one the system's dialog has
    // no proxy to name (Wine's dereferences the missing name and takes the host process down).
    const bool loginAsked =
        status == HTTP_STATUS_DENIED || (status == HTTP_STATUS_PROXY_AUTH_REQ && namedProxy);
    if (loginAsked && loginDialogAllowed_) {
      DrainAnswer(request);
      const DWORD answer =
          round + 1 < kMaxDialogRounds
              ? InternetErrorDlg(GetDesktopWindow(), request, sendError,
                                 FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS |
                                     FLAGS_ERROR_UI_FLAGS_GENERATE_DATA,
                                 nullptr)
              : ERROR_CANCELLED;
      if (answer != ERROR_INTERNET_FORCE_RETRY) {
        // The user said no: asking again on a schedule would not change that.
        SONVEL_LOG_ERROR(tag, "login refused (status %d, dialog answer %d)", static_cast<int>(status),
                         static_cast<int>(answer));
        if (loginRefused != nullptr) *loginRefused = true;
        return false;
      }
      sent = HttpSendRequestA(request, nullptr, 0, nullptr, 0) != FALSE;
      sendError = sent ? 0 : GetLastError();
      continue;
    }
    // Audio never streams into a request the camera refused.
    if (status < 200 || status > 299) {
      SONVEL_LOG_ERROR(tag, "Error trying to open session! Response code: %d", static_cast<int>(status));
      return false;
    }
    DrainAnswer(request);
    break;
  }

  try {
    const Encoding* encoding = EncodingOf(current_.encoderBit);
    if (encoding != nullptr)
      HttpAddRequestHeadersA(request, encoding->contentType, static_cast<DWORD>(strlen(encoding->contentType)),
                             HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);
    HttpAddRequestHeadersA(request, kContentLength, static_cast<DWORD>(strlen(kContentLength)),
                           HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);

    bool begun = false;
    for (int round = 0;; ++round) {
      begun = HttpSendRequestExA(request, nullptr, nullptr, 0, 0) != FALSE;
      const DWORD error = begun ? 0 : GetLastError();
      if (begun) {
        Sleep(1);
        postSessionClosed_ = false;
      }
      if (!QueryStatus(request, &status)) break;
      if ((status < 200 || status > 299) && status != HTTP_STATUS_DENIED && status != HTTP_STATUS_PROXY_AUTH_REQ)
        SONVEL_LOG_ERROR(tag, "Error trying to open session! Response code: %d", static_cast<int>(status));
      auto storeCredentials = [&] {
        char name[100] = {}, secret[100] = {};
        DWORD nameSize = sizeof name, secretSize = sizeof secret;
        const std::shared_ptr<AudioEngineOwner> owner = Owner();
        if (!InternetQueryOptionA(request, INTERNET_OPTION_USERNAME, name, &nameSize) ||
            !InternetQueryOptionA(request, INTERNET_OPTION_PASSWORD, secret, &secretSize) || owner == nullptr)
          return;
        BSTR u = SysAllocString(Widen(std::string(name, strnlen(name, sizeof name))).c_str());
        BSTR p = SysAllocString(Widen(std::string(secret, strnlen(secret, sizeof secret))).c_str());
        SecureZeroMemory(secret, sizeof secret);
        owner->put_Username(u);
        owner->put_Password(p);
        SysFreeString(u);
        SysFreeString(p);
      };
      if (!loginDialogAllowed_) {
        if (begun) storeCredentials();
        return begun;
      }
      const DWORD answer = InternetErrorDlg(GetDesktopWindow(), request, error,
                                            FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS |
                                                FLAGS_ERROR_UI_FLAGS_GENERATE_DATA,
                                            nullptr);
      if (begun) storeCredentials();
      // Only an accepted dialog sends again; a cancelled or unavailable one ends here.
      const bool again = answer == ERROR_INTERNET_FORCE_RETRY ||
                         (error == ERROR_INTERNET_INVALID_CA && answer == ERROR_SUCCESS);
      if (!again || round + 1 >= kMaxDialogRounds) break;
    }
    return begun;
  } catch (...) {
    SONVEL_LOG_INFO(tag, "Caught error in AudioDataHandler::OpenSession.");
    return false;
  }
}

void AudioDataHandler::CloseSession() {
  const char* tag = "Close session";
  // Counted first, so a write still in progress on this POST finds it closed when it returns.
  ++postsClosed_;
  HINTERNET request = LoadHandle(&postRequest_);
  StoreHandle(&postRequest_, nullptr);
  if (request != nullptr && !InternetCloseHandle(request))
    SONVEL_LOG_ERROR(tag, "Error when closing request handle: %u", static_cast<unsigned>(GetLastError()));
  if (postConnection_ != nullptr && !InternetCloseHandle(postConnection_))
    SONVEL_LOG_ERROR(tag, "Error when closing connection handle: %u", static_cast<unsigned>(GetLastError()));
  postConnection_ = nullptr;
  if (postSession_ != nullptr && !InternetCloseHandle(postSession_))
    SONVEL_LOG_ERROR(tag, "Error when closing session handle: %u", static_cast<unsigned>(GetLastError()));
  postSession_ = nullptr;
  postSessionClosed_ = true;
}

DWORD AudioDataHandler::TransmitThread() {
  MSG msg;
  PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  SetEvent(captureReady_);
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == MM_WIM_CLOSE) break;
    if (msg.message != MM_WIM_DATA) continue;
    const LONGLONG capturedAt = Ticks();
    auto* header = reinterpret_cast<WAVEHDR*>(msg.lParam);
    // A block is touched only while its device is the channel's, and held here until the block is
    // done: a block of a device that a close let go of may be freed already.
    const std::shared_ptr<CaptureDevice> device = HeldCaptureDevice();
    if (device == nullptr || !device->Holds(header) || transmitClosing_) continue;
    if (header->dwBytesRecorded > 0 && header->dwBufferLength > 0 && transmitOpen_) {
      const ULONG bytes = header->dwBytesRecorded <= header->dwBufferLength ? header->dwBytesRecorded
                                                                            : header->dwBufferLength;
      if (!EncodeAndSend(reinterpret_cast<const BYTE*>(header->lpData), bytes, capturedAt)) break;
    }
    // Blocks of a closing device stay with it until it unprepares them.
    if (!transmitClosing_ && HeldCaptureDevice() == device &&
        !LogWaveInError(waveInAddBuffer(device->handle, header, sizeof *header), "waveInAddBuffer"))
      SONVEL_LOG_ERROR("Transmit thread", "block not given back");
  }
  return 0;
}

bool AudioDataHandler::EncodeAndSend(const BYTE* data, ULONG length, LONGLONG capturedAt) {
  EngineLocked hold(sendLock_);
  // This chunk's own hold on the encoder: a close that lets go of it meanwhile frees nothing here.
  const std::shared_ptr<Encoder> encoder = HeldEncoder();
  // No encoder or no request: nothing is sent, and the caller must not count the chunk as sent.
  if (encoder == nullptr) return false;
  CodecByteBuffer input{const_cast<BYTE*>(data), 0, length, length};
  CodecByteBuffer output{};
  if (InitByteBuffer(&output, captureBlockBytes_) != kCodecOk) return true;
  struct FreeOnExit {
    CodecByteBuffer* buffer;
    ~FreeOnExit() { FreeByteBuffer(buffer); }
  } release{&output};
  if (encoder->ops->encode(&input, &output, encoder->state) != kCodecOk) {
    SONVEL_LOG_ERROR("Send http request", "encoder out of memory, block skipped");
    return true;
  }
  if (recordFlags_ & 2) {
    try {
      RecordSide(1, data, length, output.data, output.length);
    } catch (...) {
    }
  }
  if (LoadHandle(&postRequest_) == nullptr) return false;
  const std::string prefix = GetChunkPrefix();
  bool sent;
  if (prefix.empty()) {
    sent = SendHttpRequest(output.data, output.length);
  } else {
    std::string chunk = prefix;
    chunk.append(reinterpret_cast<const char*>(output.data), output.length);
    sent = SendHttpRequest(reinterpret_cast<const BYTE*>(chunk.data()), static_cast<ULONG>(chunk.size()));
  }
  if (sent && capturedAt != 0 && postObserver_) postObserver_(capturedAt, Ticks());
  return sent;
}

bool AudioDataHandler::SendHttpRequest(const BYTE* data, ULONG count) {
  const char* tag = "Send http request";
  const uint32_t post = postsClosed_;
  HINTERNET request = LoadHandle(&postRequest_);
  if (request == nullptr) {
    SONVEL_LOG_INFO(tag, "no valid request");
    return false;
  }
  DWORD written = 0;
  if (InternetWriteFile(request, data, count, &written)) {
    // Its POST was closed while it was being written: the bytes count toward nothing.
    if (post != postsClosed_) return false;
    ++chunksPosted_;
    bytesPosted_ += written;
    postBytesWritten_ += written;
    if (uint64_t{postBytesWritten_} + kPostLimitMargin > postSizeLimit_ && !transmitClosing_) {
      postLimitReached_ = true;
      ReportError(AUDIO_E_RESTART_TRANSMIT);
      return false;
    }
    return true;
  }
  const DWORD raw = GetLastError();
  SONVEL_LOG_INFO(tag, "Error on HttpSendRequestEx %s", SystemErrorText(raw).c_str());
  // A write that fails because the host is closing the channel, or closed it (and may have opened
  // another since), is no news for the host.
  if (transmitClosing_ || post != postsClosed_) return false;
  const DWORD error = ConnectionError(raw);
  if (error != ERROR_INTERNET_CONNECTION_ABORTED && error != ERROR_INTERNET_CONNECTION_RESET) {
    SONVEL_LOG_INFO(tag, "Internet write file failed.");
    ReportError(AUDIO_E_CONNECTION_LOST, 121);
    return false;
  }
  if (proxyOn_) {
    if (postLimitReached_) {
      SONVEL_LOG_INFO(tag, "Connection reset.");
      ReportError(AUDIO_E_RESTART_TRANSMIT);
    } else if ((postSizeLimit_ & ~1u) > kSmallestHalvedLimit) {
      SONVEL_LOG_INFO(tag, "Proxy is on. Restart transmit.");
      postSizeLimit_ /= 2;
      postBytesWritten_ = 0;
      ReportError(AUDIO_E_RESTART_TRANSMIT);
    } else {
      SONVEL_LOG_ERROR(tag, "The Proxy POST size is too small for this application.");
      postSizeLimit_ = kProxyPostLimit;
      postBytesWritten_ = 0;
      postLimitReached_ = false;
      ReportError(AUDIO_E_TRANSMIT_CLOSED, IDS_TRANSMIT_CLOSED);
    }
    return false;
  }
  if (error == ERROR_INTERNET_CONNECTION_RESET) {
    SONVEL_LOG_INFO(tag, "Connection reset.");
    ReportError(AUDIO_E_RESTART_TRANSMIT);
  } else {
    SONVEL_LOG_INFO(tag, "Connection aborted.");
    ReportError(AUDIO_E_TRANSMIT_START_FAILED, IDS_TRANSMIT_START_FAILED, IDS_REPORT_CAPTION);
  }
  return false;
}

void AudioDataHandler::CloseTransmitChannel() {
  const char* tag = "Close transmit channel";
  EngineLocked hold(transmitLock_);
  transmitClosing_ = true;
  // The wait for the file thread is bounded: on its way out it may report to a listener that waits
  // for the host's thread, which is here.
  EndFileTransmissionForClose();
  if ((recordFlags_ & 2) != 0 && (recordFlags_ & 1) == 0) StopRecord();
  // Closing the POST first makes a write in progress on the capture or file thread fail.
  CloseSession();
  if (captureThread_ != nullptr) {
    PostThreadMessageW(captureThreadId_, WM_QUIT, 0, 0);
    if (WaitForSingleObject(captureThread_, kCaptureStopMs) != WAIT_OBJECT_0)
      SONVEL_LOG_ERROR(tag, "capture thread still busy after %u ms; it keeps what it uses until it ends",
                       static_cast<unsigned>(kCaptureStopMs));
    CloseHandle(captureThread_);
    captureThread_ = nullptr;
    captureThreadId_ = 0;
  }
  CloseWaveIn();
  DestroyEncoder();
  waveInFormat_ = PCMWAVEFORMAT{};
  transmitOpen_ = false;
}

HRESULT AudioDataHandler::AbortOperation() {
  // Cuts a configuration fetch short (the login dialog may be up in it, pumping the host's calls).
  HRESULT hr = configClient_ ? configClient_->Abort() : E_FAIL;
  SetEvent(abortEvent_);
  return SUCCEEDED(hr) ? S_OK : E_FAIL;
}

void AudioDataHandler::SetPopups(LONG bits) { loginDialogAllowed_ = (bits & 1) != 0; }

HRESULT AudioDataHandler::SetTransmitVolume(LONG volume) {
  if (volume < 0 || volume > 100) return E_INVALIDARG;
  transmitVolume_ = volume;
  return S_OK;
}

VARIANT_BOOL AudioDataHandler::GetTransmitMute() const {
  return current_.transmitMuted == 1 ? VARIANT_TRUE : VARIANT_FALSE;
}

HRESULT AudioDataHandler::SetTransmitMute(VARIANT_BOOL muted) {
  current_.transmitMuted = muted == VARIANT_TRUE ? 1 : 0;
  return S_OK;
}

bool AudioDataHandler::LogWaveInError(MMRESULT result, const char* operation) {
  if (result == MMSYSERR_NOERROR) return true;
  const char* tag = "AudioDataHandler::LogWaveInError";
  char text[200] = {};
  if (waveInGetErrorTextA(result, text, sizeof text) == MMSYSERR_NOERROR && text[0] != '\0')
    SONVEL_LOG_ERROR(tag, "%s (%s)", text, operation != nullptr ? operation : "");
  else if (operation != nullptr)
    SONVEL_LOG_ERROR(tag, "WaveIn problem - %s", operation);
  else
    SONVEL_LOG_ERROR(tag, "WaveIn problem");
  return false;
}

void AudioDataHandler::RestartCapture(const char* operation) {
  if (const std::shared_ptr<CaptureDevice> device = HeldCaptureDevice())
    LogWaveInError(waveInStart(device->handle), operation);
}
