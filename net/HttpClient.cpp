/*
 * Fetches a URL by GET or POST over WinINet and hands the body out in chunks, with the send and
 * the reads on helper threads so that the caller can give up on them. OpenURL builds the handles,
 * sends and checks the status; GetDataChunk then posts reads to a data thread that is started on
 * first use. One lock guards the making and closing of handles, the other the ending of the data
 * thread. Close serves both shutdown and a timed-out read, and its argument decides whether a
 * waiting read reports S_OK or E_FAIL.
 */
#include "net/HttpClient.h"

#include <vector>

#include "diag/Log.h"
#include "diag/SystemError.h"
#include "diag/Text.h"
#include "diag/Thread.h"
#include "net/HTTPStreamClient.h"
#include "net/RequestThread.h"
#include "net/StreamProperties.h"
#include "net/WinInetClient.h"

namespace {

// The limit Close gives JoinThread, after a time-out as well as at shutdown.
constexpr DWORD kGiveUpMs = 1000;

// "<what> %s" with the system's text of the thread's last error, or "<what>: %u" without one.
void LogFailure(const char* tag, const char* what) {
  // Saved first and restored at the end, because logging and the text lookup may change it and
  // callers print GetLastError() again afterwards.
  const DWORD error = GetLastError();
  // The Win32 code is wrapped as an HRESULT for the lookup: 12029, a failed connection, becomes
  // 0x80072EFD.
  if (const std::optional<std::string> text = SystemMessage(HRESULT_FROM_WIN32(error))) {
    SONVEL_LOG_ERROR(tag, "%s %s", what, text->c_str());
  } else {
    SONVEL_LOG_ERROR(tag, "%s: %u", what, static_cast<unsigned>(error));
  }
  SetLastError(error);
}

// Maps a time-out property to a wait: 15000 stays 15000 ms, -1 waits without limit, and 0 makes
// the wait return at once.
DWORD Wait(LONG ms) { return ms == -1 ? INFINITE : static_cast<DWORD>(ms); }

}  // namespace

HttpClient::HttpClient(bool showLoginDialog, bool suppressUntrustedCertificateAlert, bool allowUntrustedCertificate)
    : showLoginDialog_(showLoginDialog),
      suppressUntrustedCertificateAlert_(suppressUntrustedCertificateAlert),
      allowUntrustedCertificate_(allowUntrustedCertificate) {}

HttpClient::~HttpClient() {
  Close(true);
  myDataThreadContext.reset();
}

void HttpClient::CloseHandles() {
  // Taken here so that a Close from another thread cannot catch OpenURL between creating a handle
  // and setting its time-outs. Each handle is nulled, so a second call finds nothing to close.
  Locked hold(handleLock_);
  for (HINTERNET* h : {&request_, &connection_, &session_}) {
    if (*h) InternetCloseHandle(*h);
    *h = nullptr;
  }
}

// Always a GET without a referrer. No title is asked for, so the long form leaves the error page
// unread.
HRESULT HttpClient::OpenURL(const std::wstring& url, DWORD* textLength, char* text, DWORD* status) {
  return OpenURLWithStatusText(
      textLength, text, status, [&] { return OpenURL(url, status, nullptr, nullptr, false, nullptr); },
      [this](DWORD infoLevel, DWORD* length, void* buffer) { return QueryHTTPResponse(infoLevel, length, buffer); });
}

// `post` selects only the verb and `body` is passed on separately, so a POST may go without a
// body. A failed send has result codes of its own, while the other failing steps return E_FAIL.
// `status` is preset to 200 and means something only once a response has arrived.
HRESULT HttpClient::OpenURL(const std::wstring& url, DWORD* status, std::string* title, const std::wstring* referrer,
                            bool post, const char* body) {
  const char* tag = "OpenURL";
  if (!status) return E_POINTER;
  *status = 200;
  CloseHandles();

  {
    // The lock is held for short blocks and not for the whole open, so a Close from another thread
    // can get at the handles while the send is waiting.
    Locked hold(handleLock_);
    session_ = InternetOpenA("HttpClient", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  }
  if (!session_) {
    // LogFailure puts the last error back, which is what lets the next line print its number.
    LogFailure(tag, "IOpen fail");
    SONVEL_LOG_ERROR(tag, "InternetOpen fail, e=%d", static_cast<int>(GetLastError()));
    return E_FAIL;
  }
  URLParts parts;
  if (!CrackURL(url, "interpret url", &parts)) return E_FAIL;

  {
    Locked hold(handleLock_);
    if (!SetTimeout(session_, INTERNET_OPTION_RECEIVE_TIMEOUT, netTimeout_))
      SONVEL_LOG_INFO(tag, "could not change timeout for net conn, e=%d", static_cast<int>(GetLastError()));
    const std::string user = Narrow(userName_);
    std::string password = Narrow(password_);
    connection_ = InternetConnectA(session_, parts.hostName.c_str(), parts.port, user.c_str(), password.c_str(),
                                   INTERNET_SERVICE_HTTP, 0, 0);
    // The narrow copy is no longer needed once InternetConnectA has returned; password_ still
    // holds the text for the send and for later opens.
    SecureZeroMemory(&password[0], password.size());
    // A null connection skips the time-outs and is reported below, after the lock has been
    // released. A time-out that cannot be set does not stop the open.
    if (connection_ && (!SetTimeout(connection_, INTERNET_OPTION_CONNECT_TIMEOUT, netTimeout_) ||
                        !SetTimeout(connection_, INTERNET_OPTION_RECEIVE_TIMEOUT, netTimeout_)))
      SONVEL_LOG_INFO(tag, "could not change timeout for net conn, e=%d", static_cast<int>(GetLastError()));
  }
  if (!connection_) {
    LogFailure(tag, "IConn fail");
    return E_FAIL;
  }

  DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION |
                INTERNET_FLAG_PRAGMA_NOCACHE;
  // With this flag a 302 is not followed: it comes back as the final status, counts as no success,
  // and OpenURL returns E_FAIL with `status` set to 302.
  if (noRedirect_) flags |= INTERNET_FLAG_NO_AUTO_REDIRECT;
  // Encryption is chosen per request by this flag; the connection handle above was given just the
  // host, port and credentials. Another scheme is turned away before anything is sent.
  if (parts.scheme == INTERNET_SCHEME_HTTPS) {
    flags |= INTERNET_FLAG_SECURE;
  } else if (parts.scheme != INTERNET_SCHEME_HTTP) {
    SONVEL_LOG_ERROR(tag, "Internet scheme not HTTP or HTTPS");
    return E_FAIL;
  }
  const std::string referrerText = referrer ? Narrow(*referrer) : std::string();
  {
    Locked hold(handleLock_);
    // Only prepares the request. Nothing goes to the server before SendRequest.
    request_ = HttpOpenRequestA(connection_, post ? "POST" : "GET", parts.path.c_str(), nullptr,
                                referrer ? referrerText.c_str() : nullptr, nullptr, flags, 0);
    if (request_) SetTimeout(request_, INTERNET_OPTION_RECEIVE_TIMEOUT, netTimeout_);
  }
  if (!request_) {
    LogFailure(tag, "OpenReq fail");
    SONVEL_LOG_ERROR(tag, "HttpOpenRequest fail, e=%d", static_cast<int>(GetLastError()));
    return E_FAIL;
  }

  // SendRequest returns false for an error and for a time-out alike, so lastSendError_ is what
  // tells an untrusted authority from the rest.
  if (!SendRequest(body))
    return lastSendError_ == ERROR_INTERNET_INVALID_CA ? E_UNTRUSTED_CERTIFICATE_AUTHORITY : E_SEND_FAILED;

  DWORD code = 0, size = sizeof code;
  if (!HttpQueryInfoA(request_, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size, nullptr)) {
    LogFailure(tag, "HttpQueryInfo fail");
    SONVEL_LOG_ERROR(tag, "HttpQueryInfo fail, e=%d", static_cast<int>(GetLastError()));
    return E_FAIL;
  }
  *status = code;
  if (IsHttpSuccess(code)) return S_OK;
  SONVEL_LOG_ERROR(tag, "HTTP status ret = %d", static_cast<int>(code));
  // Unlike HTTPStreamClient, this reads the title for a 404 too. It goes through GetDataChunk, so
  // part of the body is consumed and the data thread may already be running when OpenURL returns.
  if (title) {
    *title = ReadErrorPageTitle([this](DWORD size, void* buffer, DWORD* got) { return GetDataChunk(size, buffer, got); });
  }
  return E_FAIL;
}

bool HttpClient::SendRequest(const char* body) {
  const char* tag = "conn thread";
  auto params = std::make_shared<RequestThreadParams>();
  params->request = request_;
  params->showLoginDialog = showLoginDialog_;
  params->suppressUntrustedCertificateAlert = suppressUntrustedCertificateAlert_;
  params->allowUntrustedCertificate = allowUntrustedCertificate_;
  params->userName = Narrow(userName_);
  params->password = Narrow(password_);
  // A null body and an empty one differ: null leaves hasBody false, while an empty string sets it
  // with zero bytes to send.
  params->hasBody = body != nullptr;
  if (body) params->body = body;
  params->catchMessage = "HttpClient::RequestThread - in catch.";
  params->reportCredentialReads = true;

  // No abort event is passed, so this wait has no counterpart to HTTPStreamClient's Abort. The
  // callback gives SendAndWait a way to close this client's handles.
  if (SendAndWait(params, Wait(netTimeout_), nullptr, tag, &lastSendError_, [this] { CloseHandles(); }) !=
      SendOutcome::Sent)
    return false;
  // Credentials changed during the send replace the stored ones and are used by the next open. The
  // narrow password is wiped after it has been copied back.
  userName_ = Widen(params->userName);
  password_ = Widen(params->password);
  SecureZeroMemory(&params->password[0], params->password.size());
  return true;
}

// S_OK does not promise data: a read cut off by a shutdown returns it too. Callers have to look at
// `bytesRead`, which is zeroed before the read is posted.
HRESULT HttpClient::GetDataChunk(DWORD size, void* buffer, DWORD* bytesRead) {
  const char* tag = "GetDataChunk";
  if (!buffer || !bytesRead) return E_POINTER;
  *bytesRead = 0;
  HINTERNET request = request_;
  if (!request) {
    SONVEL_LOG_ERROR(tag, "client not initialized, call OpenURL first");
    return E_HANDLE;
  }
  if (!dataThread_) {
    // The thread waits for reads without a limit: the wait for each read has its own time-out.
    DataThreadOptions options;
    options.answerAbort = true;
    options.cancelIsAbort = false;
    options.failureSystemText = false;
    auto context = std::make_shared<DataThreadContext>(options);
    if (!context->Ready()) {
      SONVEL_LOG_ERROR("start data thread", "fail read start trigger, e=%d", static_cast<int>(GetLastError()));
      return E_FAIL;
    }
    DWORD error = 0;
    dataThread_ = StartDataThread(context, THREAD_PRIORITY_HIGHEST, &error);
    if (!dataThread_) {
      SONVEL_LOG_ERROR("start data thread", "thread creation fail, e=%d", static_cast<int>(error));
      return E_FAIL;
    }
    myDataThreadContext = context;
  }
  // Close resets the member, possibly from another thread, so this reference keeps the events
  // valid until the wait is over.
  std::shared_ptr<DataThreadContext> context = myDataThreadContext;
  PostRead(*context, request, buffer, size, bytesRead);
  HANDLE wait[2] = {context->done, context->closed};
  // The flag is checked on both sides of the wait. Before it, a shutdown already under way must
  // not start a wait; after it, a read that finished while Close(true) was running is still
  // treated as cut off.
  if (!context->isShuttingDown && WaitForMultipleObjects(2, wait, FALSE, Wait(dataTimeout_)) == WAIT_OBJECT_0 &&
      !context->isShuttingDown)
    return S_OK;
  // Comes before both returns, because the caller's buffer and counter may be gone once this call
  // has ended.
  AbandonRead(*context);
  if (context->isShuttingDown) return S_OK;
  SONVEL_LOG_INFO(tag, "timeout when getting data");
  // Passing false keeps this apart from a shutdown. It also closes the request, so the next read
  // returns E_HANDLE until the URL is opened again.
  Close(false);
  SONVEL_LOG_INFO(tag, "!myDataThreadContext->isShuttingDown end of chunk");
  return E_FAIL;
}

// `bufferLength` is the capacity on entry and the length written on return; if the buffer is too
// small it receives the size needed and the call fails.
HRESULT HttpClient::QueryHTTPResponse(DWORD infoLevel, DWORD* bufferLength, void* buffer) {
  if (!bufferLength || !buffer) return E_POINTER;
  if (!HttpQueryInfoA(request_, infoLevel, buffer, bufferLength, nullptr)) {
    LogFailure("QueryHTTPResponse", "QueryInfo fail");
    SONVEL_LOG_ERROR("QueryHTTPResponse", "HttpQueryInfo fail, e=%d", static_cast<int>(GetLastError()));
    return E_FAIL;
  }
  return S_OK;
}

HRESULT HttpClient::Close(bool shuttingDown) {
  // Handles go first, so that a read blocked on the request can end before the join below.
  // CloseHandles has released its lock by the time dataThreadLock_ is taken, so Close does not
  // hold both.
  CloseHandles();
  Locked hold(dataThreadLock_);
  if (dataThread_) {
    if (myDataThreadContext) {
      // A read that gives up (shuttingDown false) still reports failure; a shut-down one does not.
      myDataThreadContext->isShuttingDown = shuttingDown;
      SetEvent(myDataThreadContext->abort);
      // Wakes a GetDataChunk waiting in another thread. After a time-out the reader itself is the
      // caller and has already stopped waiting, so there is no one to wake.
      if (shuttingDown) SetEvent(myDataThreadContext->closed);
    }
    JoinThread(&dataThread_, kGiveUpMs);
    // With the context and the thread handle gone, the next read after an OpenURL builds a new
    // pair.
    myDataThreadContext.reset();
  }
  return S_OK;
}

HRESULT HttpClient::SetProperty(const wchar_t* name, VARIANT value) {
  const char* tag = "set property";
  std::string key = PropertyName(name);
  for (auto timeout : {std::make_pair("net_timeout", &netTimeout_), std::make_pair("data_timeout", &dataTimeout_)}) {
    if (key != timeout.first) continue;
    HRESULT hr = ParsePositiveInt(value, "parsing timeout", "timeout <= 0", "timeout <= 0", true, timeout.second);
    // A rejected value does not leave the old time-out in place: 15000 followed by a failed set
    // becomes 0, and Wait(0) does not block.
    if (FAILED(hr)) *timeout.second = 0;
    return hr;
  }
  if (key == "stream_uname") return VariantToText(value, tag, "fail set uname, not a string, e=%s", &userName_);
  if (key == "stream_pwd") return VariantToText(value, tag, "fail set password, not a string, e=%s", &password_);
  // The flags are read while a URL is being opened and sent, so a change made during a transfer
  // counts from the next OpenURL.
  for (auto flag : {std::make_pair("show_login_dialog", &showLoginDialog_),
                    std::make_pair("suppress_untrusted_certificate_alert", &suppressUntrustedCertificateAlert_),
                    std::make_pair("allow_untrusted_certificate", &allowUntrustedCertificate_),
                    std::make_pair("no_redirect", &noRedirect_)}) {
    if (key != flag.first) continue;
    *flag.second = VariantIsTrue(value);
    return S_OK;
  }
  SONVEL_LOG_ERROR(tag, "prop invalid");
  return E_INVALIDARG;
}

// Of the four flags only no_redirect can be read back; the dialog and certificate flags return
// E_INVALIDARG.
HRESULT HttpClient::GetProperty(const wchar_t* name, VARIANT* value) {
  if (!name || !value) return E_POINTER;
  std::string key = PropertyName(name);
  if (key == "net_timeout") return IntToVariant(netTimeout_, value), S_OK;
  if (key == "data_timeout") return IntToVariant(dataTimeout_, value), S_OK;
  if (key == "stream_uname") return TextToVariant(userName_, value);
  if (key == "stream_pwd") return TextToVariant(password_, value);
  if (key == "no_redirect") {
    // VariantInit overwrites without releasing, so the caller should pass a VARIANT that owns
    // nothing.
    VariantInit(value);
    V_VT(value) = VT_BOOL;
    // VARIANT_TRUE is -1 and not 1, so the bool is translated and not assigned directly.
    V_BOOL(value) = noRedirect_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  SONVEL_LOG_ERROR("get property", "property not supported");
  return E_INVALIDARG;
}
