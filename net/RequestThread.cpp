#include "net/RequestThread.h"

#include <cstring>

#include "diag/Log.h"
#include "diag/Thread.h"

namespace {

// Bound of login or certificate rounds in one send: a dialog that keeps asking for a retry
// cannot keep a request thread alive for ever.
constexpr int kMaxSendRounds = 5;
constexpr DWORD kCredentialBytes = 100;
// How long an aborted or timed-out send waits for its request thread before leaving it to end on
// its own (it owns everything it still uses).
constexpr DWORD kSendGiveUpMs = 1000;

void ReadCredentials(RequestThreadParams& p) {
  char user[kCredentialBytes] = {};
  char password[kCredentialBytes] = {};
  DWORD userLength = sizeof user - 1;
  DWORD passwordLength = sizeof password - 1;
  const BOOL gotUser = InternetQueryOptionA(p.request, INTERNET_OPTION_USERNAME, user, &userLength);
  const BOOL gotPassword = InternetQueryOptionA(p.request, INTERNET_OPTION_PASSWORD, password, &passwordLength);
  // Keep the credentials the request went out with unless both could be read back.
  if (gotUser && gotPassword) {
    p.userName.assign(user, strnlen(user, sizeof user));
    p.password.assign(password, strnlen(password, sizeof password));
  } else if (p.reportCredentialReads) {
    SONVEL_LOG_ERROR("", "InternetQueryOption failed aQuerySuccess1=%d, aQuerySuccess2=%d", gotUser, gotPassword);
  }
  SecureZeroMemory(password, sizeof password);
}

BOOL Send(RequestThreadParams& p) {
  void* body = p.hasBody ? const_cast<char*>(p.body.data()) : nullptr;
  const DWORD length = p.hasBody ? static_cast<DWORD>(p.body.size()) : 0;
  return HttpSendRequestA(p.request, nullptr, 0, body, length);
}

// The thread's exit code: non-zero when the last send went out.
DWORD RunRequest(RequestThreadParams& p) {
  BOOL sent = FALSE;
  DWORD result = ERROR_INTERNET_FORCE_RETRY;
  for (int round = 0; result == ERROR_INTERNET_FORCE_RETRY && round < kMaxSendRounds; ++round) {
    sent = Send(p);
    DWORD error = sent ? 0 : GetLastError();
    if (!sent && error == ERROR_INTERNET_INVALID_CA && p.allowUntrustedCertificate) {
      DWORD flags = 0, size = sizeof flags;
      InternetQueryOptionA(p.request, INTERNET_OPTION_SECURITY_FLAGS, &flags, &size);
      flags |= SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      InternetSetOptionA(p.request, INTERNET_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
      sent = Send(p);
      error = sent ? 0 : GetLastError();
    }
    p.lastSendError = error;
    const bool dialog = error == ERROR_INTERNET_INVALID_CA ? !p.suppressUntrustedCertificateAlert : p.showLoginDialog;
    if (!dialog) {
      if (sent) ReadCredentials(p);
      return sent ? 1 : 0;
    }
    p.dialogUp = true;
    const DWORD answer = InternetErrorDlg(GetDesktopWindow(), p.request, error,
                                          FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS |
                                              FLAGS_ERROR_UI_FLAGS_GENERATE_DATA,
                                          nullptr);
    p.dialogUp = false;
    p.lastSendError = error;
    result = answer;
    // Only an accepted certificate is sent again; a dialog that failed or could not be shown
    // (headless, it answers -1) ends the send as refused.
    if (error == ERROR_INTERNET_INVALID_CA)
      result = (answer == ERROR_SUCCESS || answer == ERROR_INTERNET_FORCE_RETRY) ? ERROR_INTERNET_FORCE_RETRY : answer;
    if (sent) ReadCredentials(p);
  }
  return sent ? 1 : 0;
}

DWORD RequestThread(const std::shared_ptr<RequestThreadParams>& params) {
  RequestThreadParams& p = *params;
  try {
    return RunRequest(p);
  } catch (...) {
    p.dialogUp = false;
    SONVEL_LOG_INFO("", "%s", p.catchMessage);
    return 0;
  }
}

}  // namespace

SendOutcome SendAndWait(const std::shared_ptr<RequestThreadParams>& params, DWORD timeoutMs, HANDLE abortEvent,
                        const char* tag, DWORD* lastSendError, const std::function<void()>& closeHandles) {
  ThreadStart start = StartModuleThread([params] { return RequestThread(params); });
  if (!start) {
    SONVEL_LOG_ERROR(tag, "thread creation fail, e=%d", static_cast<int>(start.error));
    return SendOutcome::Failed;
  }
  HANDLE thread = start.handle;
  HANDLE wait[2] = {thread, abortEvent};
  DWORD w;
  do {
    w = WaitForMultipleObjects(abortEvent ? 2 : 1, wait, FALSE, timeoutMs);
  } while (params->dialogUp);
  if (w != WAIT_OBJECT_0) {
    const bool aborted = w == WAIT_OBJECT_0 + 1;
    SONVEL_LOG_ERROR(tag, aborted ? "request aborted" : "timeout when sending request");
    closeHandles();
    JoinThread(&thread, kSendGiveUpMs);
    *lastSendError = params->lastSendError;
    return aborted ? SendOutcome::Aborted : SendOutcome::TimedOut;
  }
  DWORD exitCode = 0;
  const BOOL gotCode = GetExitCodeThread(thread, &exitCode);
  const DWORD codeError = GetLastError();
  CloseHandle(thread);
  *lastSendError = params->lastSendError;
  if (!gotCode) {
    SONVEL_LOG_ERROR(tag, "could not get exit code, e=%d", static_cast<int>(codeError));
    return SendOutcome::Failed;
  }
  if (!exitCode) {
    SONVEL_LOG_ERROR(tag, "HttpSendRequest fail, e=%d", static_cast<int>(*lastSendError));
    return SendOutcome::Failed;
  }
  return SendOutcome::Sent;
}
