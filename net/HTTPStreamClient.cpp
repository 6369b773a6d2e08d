/*
 * Fetches a URL through three nested WinINet handles, session, connection and request, then hands
 * out the body read by read. OpenURL must come first: it leaves the request handle that GetData
 * posts its reads against, and the first read starts the data thread that later reads share. The
 * network time-out and the credentials are taken up while OpenURL runs, so they have to be set
 * before it. Close may come from another thread; it marks the shared context as shutting down and
 * signals its events, which a waiting GetData turns into E_ABORT.
 */
#include "net/HTTPStreamClient.h"

#include <vector>

#include "diag/Log.h"
#include "diag/Text.h"
#include "diag/Thread.h"
#include "net/RequestThread.h"
#include "net/StreamFormat.h"
#include "net/StreamProperties.h"
#include "net/WinInetClient.h"

namespace {

// How long Close and a timed-out read wait for the data thread before leaving it to end on its own
// (it owns everything it still uses).
constexpr int kCloseWaits = 5;
// With five rounds this bounds the wait in Close at 5 x 200 = 1000 ms, with a log line for each
// round that times out.
constexpr DWORD kCloseWaitMs = 200;
// GetData joins the thread with this limit while it holds lock_, so a Close from another thread
// has to wait until that join returns.
constexpr DWORD kReadGiveUpMs = 1000;

// The error code is saved before anything is logged, because logging may itself change the
// thread's last error.
void LogLastError(const char* tag, const char* message) {
  DWORD error = GetLastError();
  SONVEL_LOG_ERROR(tag, "%s", message);
  LogSystemError(&error);
}

}  // namespace

HTTPStreamClient::HTTPStreamClient(bool showLoginDialog, bool suppressUntrustedCertificateAlert)
    : showLoginDialog_(showLoginDialog), suppressUntrustedCertificateAlert_(suppressUntrustedCertificateAlert) {
  // Auto-reset and initially unset, so one Abort ends one wait. If creation fails the handle stays
  // null and Abort returns E_FAIL.
  requestAbort_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

HTTPStreamClient::~HTTPStreamClient() {
  Close();
  if (requestAbort_) CloseHandle(requestAbort_);
  // Drops only this object's share of the context; a data thread that outlasted the bounded wait
  // in Close keeps its own.
  myDataThreadContext.reset();
  CloseHandles();
}

// Closes child before parent and nulls each handle, so a repeated call does nothing. Closing the
// request is also the means to cut short a read that is blocked on it.
void HTTPStreamClient::CloseHandles() {
  for (HINTERNET* h : {&request_, &connection_, &session_}) {
    if (*h) InternetCloseHandle(*h);
    *h = nullptr;
  }
}

HRESULT HTTPStreamClient::OpenURL(const std::wstring& url, DWORD* textLength, char* text, DWORD* status) {
  const HRESULT hr = OpenURLWithStatusText(
      textLength, text, status, [&] { return OpenURL(url, status); },
      [this](DWORD infoLevel, DWORD* length, void* buffer) { return QueryHTTPResponse(infoLevel, length, buffer); });
  // Narrows the long form's results: an abort or an untrusted authority becomes E_FAIL here, and
  // E_POINTER is the one failure code that passes through.
  return SUCCEEDED(hr) || hr == E_POINTER ? hr : E_FAIL;
}

// Callers must check the HRESULT before `status`, which is preset to 200 and stays so if the open
// fails before a response arrives, for instance when the host cannot be reached. A failed open
// leaves the handles made so far in the members, for the next OpenURL or Close to release.
HRESULT HTTPStreamClient::OpenURL(const std::wstring& url, DWORD* status, std::string* title,
                                  const std::wstring* referrer) {
  const char* tag = "OpenURL";
  if (!status) return E_POINTER;
  *status = 200;
  CloseHandles();

  session_ = InternetOpenA("HTTPStreamClient", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (!session_) {
    LogLastError(tag, "InternetOpen fail");
    return E_FAIL;
  }
  // A time-out that cannot be set is logged and the open goes on with the setting WinINet already
  // has.
  if (!SetTimeout(session_, INTERNET_OPTION_RECEIVE_TIMEOUT, netTimeout_))
    LogLastError(tag, "could not change timeout for net conn");

  URLParts parts;
  if (!CrackURL(url, "interpret url", &parts)) return E_FAIL;
  std::string user = Narrow(userName_);
  std::string password = Narrow(password_);
  connection_ = InternetConnectA(session_, parts.hostName.c_str(), parts.port, user.c_str(), password.c_str(),
                                 INTERNET_SERVICE_HTTP, 0, 0);
  // Wipes the narrow copy once the connection has been made from it; password_ keeps the wide text
  // for later opens. An empty password has size 0, so nothing is written.
  SecureZeroMemory(&password[0], password.size());
  if (!connection_) {
    LogLastError(tag, "IConn fail");
    return E_FAIL;
  }
  // Wine ignores the session's receive time-out: the connection's is the one that ends a stalled
  // send or read.
  if (!SetTimeout(connection_, INTERNET_OPTION_CONNECT_TIMEOUT, netTimeout_) ||
      !SetTimeout(connection_, INTERNET_OPTION_RECEIVE_TIMEOUT, netTimeout_))
    LogLastError(tag, "could not change timeout for net conn");

  // The flags bypass the local cache in both directions and ask proxies for a fresh copy.
  // Keep-alive is needed by login schemes that authenticate the connection itself, such as NTLM.
  DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION |
                INTERNET_FLAG_PRAGMA_NOCACHE;
  if (parts.scheme == INTERNET_SCHEME_HTTPS) {
    flags |= INTERNET_FLAG_SECURE;
  } else if (parts.scheme != INTERNET_SCHEME_HTTP) {
    SONVEL_LOG_ERROR(tag, "Internet scheme not HTTP or HTTPS");
    return E_FAIL;
  }
  // The narrow text has to live until HttpOpenRequestA returns. Without a referrer a null pointer
  // is passed and no such header is added.
  std::string referrerText = referrer ? Narrow(*referrer) : std::string();
  request_ = HttpOpenRequestA(connection_, "GET", parts.path.c_str(), nullptr,
                              referrer ? referrerText.c_str() : nullptr, nullptr, flags, 0);
  if (!request_) {
    LogLastError(tag, "HttpOpenRequest fail");
    return E_FAIL;
  }
  SetTimeout(request_, INTERNET_OPTION_RECEIVE_TIMEOUT, netTimeout_);

  HRESULT hr = SendRequest();
  if (FAILED(hr)) return hr;

  // The number flag makes WinINet write a DWORD instead of digits as text, which is why the buffer
  // is just sizeof code bytes.
  DWORD code = 0, size = sizeof code;
  if (!HttpQueryInfoA(request_, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size, nullptr)) {
    LogLastError(tag, "HttpQueryInfo fail");
    return E_FAIL;
  }
  *status = code;
  if (IsHttpSuccess(code)) return S_OK;
  SONVEL_LOG_ERROR(tag, "HTTP status ret = %d", static_cast<int>(code));
  // The title is read through GetData, so this consumes error page body and may start the data
  // thread. A 503 with `title` given is read; a 404 or a null `title` is not. The result is E_FAIL
  // in each case.
  if (title && code != HTTP_STATUS_NOT_FOUND) {
    *title = ReadErrorPageTitle([this](DWORD size, void* buffer, DWORD* got) { return GetData(size, buffer, got); });
  }
  return E_FAIL;
}

HRESULT HTTPStreamClient::SendRequest() {
  const char* tag = "conn thread";
  // Clears a signal left by an Abort that found no send waiting, which would otherwise end this
  // send at once. An Abort counts only from here on.
  ResetEvent(requestAbort_);
  auto params = std::make_shared<RequestThreadParams>();
  params->request = request_;
  params->showLoginDialog = showLoginDialog_;
  params->suppressUntrustedCertificateAlert = suppressUntrustedCertificateAlert_;
  params->userName = Narrow(userName_);
  params->password = Narrow(password_);
  params->catchMessage = "HTTPStreamClient::RequestThread - in catch.";

  const SendOutcome outcome = SendAndWait(params, static_cast<DWORD>(netTimeout_), requestAbort_, tag, &lastSendError_,
                                          [this] { CloseHandles(); });
  if (outcome == SendOutcome::Aborted) return E_ABORT;
  // Keeps one failure apart: a failed send with ERROR_INTERNET_INVALID_CA returns 0x80040241.
  // Other send errors give E_UNEXPECTED from GetSendError and leave here as E_FAIL, as does a wait
  // that ended without an answer.
  if (outcome != SendOutcome::Sent) {
    HRESULT hr = outcome == SendOutcome::Failed ? GetSendError() : E_FAIL;
    return hr == E_UNTRUSTED_CERTIFICATE_AUTHORITY ? hr : E_FAIL;
  }
  // Takes the credentials back from the request thread, so that ones changed during the send serve
  // later opens as well.
  userName_ = Widen(params->userName);
  password_ = Widen(params->password);
  SecureZeroMemory(&params->password[0], params->password.size());
  return S_OK;
}

HRESULT HTTPStreamClient::GetSendError() const {
  return lastSendError_ == ERROR_INTERNET_INVALID_CA ? E_UNTRUSTED_CERTIFICATE_AUTHORITY : E_UNEXPECTED;
}

bool HTTPStreamClient::StartDataThread() {
  const char* tag = "start data thread";
  // Keeps the start from overlapping Close or the clean-up after a timed-out read, which change
  // dataThread_ under the same lock.
  Locked hold(lock_);
  DataThreadOptions options;
  // Fixed when the thread starts. A later change of data_timeout affects GetData's own wait, but
  // not the options of a running thread.
  options.idleTimeout = static_cast<DWORD>(dataTimeout_);
  auto context = std::make_shared<DataThreadContext>(options);
  if (!context->start) {
    SONVEL_LOG_ERROR(tag, "fail read start trigger, e=%d", static_cast<int>(GetLastError()));
    return false;
  }
  if (!context->done) {
    SONVEL_LOG_ERROR(tag, "fail read end trigger, e=%d", static_cast<int>(GetLastError()));
    return false;
  }
  if (!context->abort || !context->closed) {
    SONVEL_LOG_ERROR(tag, "fail data thread end trigger, e=%d", static_cast<int>(GetLastError()));
    return false;
  }
  context->request = request_;
  DWORD error = 0;
  // The leading :: is needed because the member function of the same name hides the free one.
  dataThread_ = ::StartDataThread(context, THREAD_PRIORITY_TIME_CRITICAL, &error);
  if (!dataThread_) {
    SONVEL_LOG_ERROR(tag, "thread creation fail, e=%d", static_cast<int>(error));
    return false;
  }
  myDataThreadContext = context;
  return true;
}

HRESULT HTTPStreamClient::GetData(DWORD size, void* buffer, DWORD* bytesRead) {
  if (!buffer || !bytesRead) return E_POINTER;
  HINTERNET request = request_;
  if (!request) {
    SONVEL_LOG_ERROR("get data", "client not initialized, call OpenURL first");
    return E_HANDLE;
  }
  *bytesRead = 0;
  if (!dataThread_ && !StartDataThread()) return E_FAIL;
  // A local reference keeps the context and its events alive through the wait, even if the member
  // is replaced or reset meanwhile.
  std::shared_ptr<DataThreadContext> context = myDataThreadContext;
  if (!context) return E_HANDLE;

  PostRead(*context, request, buffer, size, bytesRead);
  // `done` stands first because the wait reports the lowest signalled index: a read that finishes
  // just as `closed` is signalled still counts as finished.
  HANDLE wait[2] = {context->done, context->closed};
  const DWORD w = context->isShuttingDown ? WAIT_OBJECT_0 + 1
                                          : WaitForMultipleObjects(2, wait, FALSE, static_cast<DWORD>(dataTimeout_));
  if (w != WAIT_OBJECT_0) {
    // The posted read refers to the caller's buffer and counter, so it is given up before this
    // call returns and they may disappear.
    AbandonRead(*context);
    if (context->isShuttingDown) return E_ABORT;  // Close takes care of the thread
    SONVEL_LOG_ERROR("get data", "timeout when getting data");
    // The order matters: the thread is told to stop and its request is closed before the join, so
    // that a blocked read has a chance to end within the limit. Afterwards request_ is null, and
    // further reads return E_HANDLE until OpenURL has run again.
    SetEvent(context->abort);
    Locked hold(lock_);
    CloseHandles();
    JoinThread(&dataThread_, kReadGiveUpMs);
    return E_FAIL;
  }
  // These two codes mean that the read was cut off, not that the body ran out. Other errors fall
  // through to S_OK, so the caller has to go by the byte count.
  const DWORD error = context->lastError;
  if (error == ERROR_INTERNET_CONNECTION_ABORTED || error == ERROR_INTERNET_OPERATION_CANCELLED) return E_ABORT;
  return S_OK;
}

// `bufferLength` goes in as the buffer's size and comes back as the length written. When the
// buffer is too small, WinINet stores the size it needs there and the call returns E_FAIL.
HRESULT HTTPStreamClient::QueryHTTPResponse(DWORD infoLevel, DWORD* bufferLength, void* buffer) {
  if (!bufferLength || !buffer) return E_POINTER;
  if (!HttpQueryInfoA(request_, infoLevel, buffer, bufferLength, nullptr)) {
    LogLastError("QueryHTTPResponse", "HttpQueryInfo fail");
    return E_FAIL;
  }
  return S_OK;
}

HRESULT HTTPStreamClient::Close() {
  Locked hold(lock_);
  CloseHandles();
  if (myDataThreadContext) {
    // The flag is set before the events, so a GetData woken by `closed` already sees the shutdown
    // and does not take it for a time-out.
    myDataThreadContext->isShuttingDown = true;
    SetEvent(myDataThreadContext->abort);
    SetEvent(myDataThreadContext->closed);
  }
  if (dataThread_) {
    // A read that WinINet does not cut short ends with the connection's time-out; the thread owns
    // its context, so it is left to finish after a bounded wait.
    for (int i = 0; i < kCloseWaits && WaitForSingleObject(dataThread_, kCloseWaitMs) == WAIT_TIMEOUT; ++i)
      SONVEL_LOG_INFO("stream abort", "stream client thread still active");
    // Closing the handle does not end the thread. With dataThread_ null, the first read after a
    // new OpenURL starts another thread with a fresh context.
    CloseHandle(dataThread_);
    dataThread_ = nullptr;
  }
  return S_OK;
}

// Ends only the wait for a send. A read in progress is cut short by Close.
HRESULT HTTPStreamClient::Abort() { return requestAbort_ && SetEvent(requestAbort_) ? S_OK : E_FAIL; }

// Changes apply where a value is next used: net_timeout, credentials and dialog flags at the next
// OpenURL, data_timeout at the next read's wait. Time-outs are in milliseconds.
HRESULT HTTPStreamClient::SetProperty(const wchar_t* name, VARIANT value) {
  const char* tag = "set property";
  std::string key = PropertyName(name);
  if (key == "net_timeout")
    return ParsePositiveInt(value, "parsing timeout", "timeout <= 0", "fail conn timeout", false, &netTimeout_);
  if (key == "data_timeout")
    return ParsePositiveInt(value, "parsing timeout", "timeout <= 0", "fail data timeout", false, &dataTimeout_);
  if (key == "stream_uname") return VariantToText(value, tag, "fail set uname, not a string, e=%s", &userName_);
  if (key == "stream_pwd") return VariantToText(value, tag, "fail set password, not a string, e=%s", &password_);
  if (key == "show_login_dialog") {
    showLoginDialog_ = VariantIsTrue(value);
    return S_OK;
  }
  if (key == "suppress_untrusted_certificate_alert") {
    suppressUntrustedCertificateAlert_ = VariantIsTrue(value);
    return S_OK;
  }
  SONVEL_LOG_ERROR(tag, "prop invalid");
  return E_INVALIDARG;
}

// Covers fewer names than SetProperty: the two dialog flags can be set but not read, and asking
// for them returns E_INVALIDARG.
HRESULT HTTPStreamClient::GetProperty(const wchar_t* name, VARIANT* value) {
  if (!value) return E_POINTER;
  std::string key = PropertyName(name);
  if (key == "net_timeout") return IntToVariant(netTimeout_, value), S_OK;
  if (key == "data_timeout") return IntToVariant(dataTimeout_, value), S_OK;
  if (key == "stream_uname") return TextToVariant(userName_, value);
  if (key == "stream_pwd") return TextToVariant(password_, value);
  SONVEL_LOG_ERROR("get property", "property not supported");
  return E_INVALIDARG;
}
