/*
 * Runs blocking WinINet calls on helper threads so that a client can stop waiting for them. A send
 * goes from WaitForSend through StartRequestThread to RunRequest, whose result comes back as the
 * thread's exit code. Body reads are posted with PostRead, carried out by RunData and signalled
 * through the done event. Both threads hold a shared_ptr to their record, so the record outlives a
 * client that gives up. The rest converts text, cracks URLs and reads page titles.
 */
#include "net/WinInetDetail.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "diag/Log.h"
#include "net/StreamFormat.h"

namespace netdetail {

namespace {

// Bound of login or certificate rounds in one send: a dialog that keeps asking for a retry
// cannot keep a request thread alive for ever.
constexpr int kMaxSendRounds = 5;
// Includes the terminator, so a user name or password of up to 99 characters can be read back.
constexpr DWORD kCredentialBytes = 100;
// How long an aborted or timed-out send waits for its request thread before leaving it to end on
// its own (it owns everything it still uses).
constexpr DWORD kSendGiveUpMs = 1000;

// Heap record handed from StartPinnedThread to Trampoline, which frees it; module is null when
// there is no module reference to give back.
struct ThreadStart {
  DWORD (*body)(void*);
  void* arg;
  HMODULE module;
};

DWORD WINAPI Trampoline(void* p) {
  // The record is copied and freed first because FreeLibraryAndExitThread does not return, so
  // nothing after it could clean up.
  ThreadStart start = *static_cast<ThreadStart*>(p);
  delete static_cast<ThreadStart*>(p);
  DWORD code = start.body(start.arg);
  // Dropping the reference and ending the thread must be one call: after a plain FreeLibrary the
  // code to return into could already be unloaded.
  if (start.module) FreeLibraryAndExitThread(start.module, code);
  return code;
}

void ReadCredentials(RequestThreadParams& p) {
  char user[kCredentialBytes] = {};
  char password[kCredentialBytes] = {};
  DWORD userLength = sizeof user - 1;
  DWORD passwordLength = sizeof password - 1;
  BOOL gotUser = InternetQueryOptionA(p.request, INTERNET_OPTION_USERNAME, user, &userLength);
  BOOL gotPassword = InternetQueryOptionA(p.request, INTERNET_OPTION_PASSWORD, password, &passwordLength);
  // Keep the credentials the request went out with unless both could be read back.
  if (gotUser && gotPassword) {
    p.userName.assign(user, strnlen(user, sizeof user));
    p.password.assign(password, strnlen(password, sizeof password));
  } else if (p.reportCredentialReads) {
    SONVEL_LOG_ERROR("", "InternetQueryOption failed aQuerySuccess1=%d, aQuerySuccess2=%d", gotUser, gotPassword);
  }
  SecureZeroMemory(password, sizeof password);
}

// The body pointer refers straight into the record, which must stay alive and unchanged until the
// send returns.
BOOL Send(RequestThreadParams& p) {
  void* body = p.hasBody ? (void*)p.body.data() : nullptr;
  DWORD length = p.hasBody ? (DWORD)p.body.size() : 0;
  return HttpSendRequestA(p.request, nullptr, 0, body, length);
}

// Returns 1 when the last send went out and 0 otherwise; WaitForSend reads this as the exit code.
// The loop goes round again while the dialog asks for a retry, for at most five rounds.
DWORD RunRequest(RequestThreadParams& p) {
  BOOL sent = FALSE;
  DWORD result = ERROR_INTERNET_FORCE_RETRY;
  for (int round = 0; result == ERROR_INTERNET_FORCE_RETRY && round < kMaxSendRounds; ++round) {
    sent = Send(p);
    DWORD error = sent ? 0 : GetLastError();
    // Adds the ignore bit to the flags already set and repeats the send within the same round, so
    // an allowed certificate brings up no dialog.
    if (!sent && error == ERROR_INTERNET_INVALID_CA && p.allowUntrustedCertificate) {
      DWORD flags = 0, size = sizeof flags;
      InternetQueryOptionA(p.request, INTERNET_OPTION_SECURITY_FLAGS, &flags, &size);
      flags |= SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      InternetSetOptionA(p.request, INTERNET_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
      sent = Send(p);
      error = sent ? 0 : GetLastError();
    }
    p.lastSendError = error;
    // Any outcome but an unknown certificate authority follows showLoginDialog, including a
    // successful send: WinINet reports a 401 answer as sent, and the dialog call then examines the
    // response.
    bool dialog = error == ERROR_INTERNET_INVALID_CA ? !p.suppressUntrustedCertificateAlert : p.showLoginDialog;
    if (!dialog) {
      if (sent) ReadCredentials(p);
      return sent ? 1 : 0;
    }
    // While this is set, WaitForSend starts its wait again, so the time a user spends in the
    // dialog does not end the send.
    p.dialogUp = true;
    DWORD answer = InternetErrorDlg(GetDesktopWindow(), p.request, error,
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

DWORD RequestThreadBody(void* arg) {
  // Takes over the heap-allocated shared_ptr, which keeps the record alive until this thread ends
  // even if the client has left.
  std::unique_ptr<std::shared_ptr<RequestThreadParams>> holder(static_cast<std::shared_ptr<RequestThreadParams>*>(arg));
  RequestThreadParams& p = **holder;
  try {
    return RunRequest(p);
  } catch (...) {
    // Must be cleared here too: if the exception came out of the dialog call, WaitForSend would
    // otherwise keep looping on a thread that has ended.
    p.dialogUp = false;
    SONVEL_LOG_INFO("", "%s", p.catchMessage);
    return 0;
  }
}

// Copies a finished read to the caller, if the caller still waits for it.
void Deliver(DataThreadContext& c, DWORD count) {
  // Check and copy happen under one lock, so once AbandonRead has returned the caller's buffer is
  // no longer written.
  EnterCriticalSection(&c.lock);
  if (c.buffer && c.bytesRead) {
    if (count) std::memcpy(c.buffer, c.staging.data(), count);
    *c.bytesRead = count;
  }
  LeaveCriticalSection(&c.lock);
}

// Serves posted reads until told to end. Exit code 0 means abort or shutdown; 1 means the idle
// time ran out, the wait failed or a read failed.
DWORD RunData(DataThreadContext& c) {
  for (;;) {
    HANDLE wait[2] = {c.start, c.abort};
    // When both events are signalled the lower index wins, so a read already posted is served
    // before the abort.
    DWORD w = WaitForMultipleObjects(2, wait, FALSE, c.timeout);
    if (w == WAIT_OBJECT_0 + 1) {
      if (c.requestClientStyle) SetEvent(c.done);
      return 0;
    }
    if (w != WAIT_OBJECT_0) return 1;
    if (c.isShuttingDown) {
      SONVEL_LOG_INFO("", "isShuttingDown");
      SetEvent(c.done);
      return 0;
    }
    EnterCriticalSection(&c.lock);
    // The request is copied out so that the slow network read runs without the lock and
    // AbandonRead does not have to wait for it.
    HINTERNET request = c.request;
    DWORD size = c.size;
    LeaveCriticalSection(&c.lock);
    // The buffer grows to the largest size asked for and is then reused.
    if (c.staging.size() < size) c.staging.resize(size);

    // A live stream is read by what has arrived: InternetReadFile(n) alone would wait for all n.
    DWORD available = 0, count = 0;
    BOOL ok = InternetQueryDataAvailable(request, &available, 0, 0);
    if (ok && available && size) {
      // With size 4096, 1460 available bytes give a read of 1460 and 10000 give 4096. When nothing
      // is available at the end of the body, count stays 0 and the read completes with zero bytes.
      ok = InternetReadFile(request, c.staging.data(), std::min(available, size), &count);
      if (!ok) count = 0;  // a failed read can still report bytes
    }
    if (ok) {
      // The data must be in place before done is signalled, because the waiting caller may use its
      // buffer at once.
      Deliver(c, count);
      SetEvent(c.done);
      continue;
    }
    DWORD error = GetLastError();
    // During a shutdown whatever error the read gave is recorded as an aborted connection.
    if (c.isShuttingDown) {
      SONVEL_LOG_INFO("", "InternetReadFile - isShuttingDown");
      c.lastError = ERROR_INTERNET_CONNECTION_ABORTED;
      SetEvent(c.done);
      return 0;
    }
    c.lastError = error;
    // A cancelled operation counts as the caller's own abort unless requestClientStyle is set;
    // then it is logged as an error.
    if (error == ERROR_INTERNET_CONNECTION_ABORTED || (error == ERROR_INTERNET_OPERATION_CANCELLED && !c.requestClientStyle)) {
      SONVEL_LOG_INFO("", "InternetReadFile aborted by caller");
    } else if (c.requestClientStyle) {
      SONVEL_LOG_ERROR("", "InternetReadFile fail, e=%d", (int)error);
    } else {
      SONVEL_LOG_ERROR("", "InternetReadFile fail %i", (int)error);
      LogSystemError(&error);
    }
    SetEvent(c.done);
    return 1;
  }
}

DWORD DataThreadBody(void* arg) {
  std::unique_ptr<std::shared_ptr<DataThreadContext>> holder(static_cast<std::shared_ptr<DataThreadContext>*>(arg));
  DataThreadContext& c = **holder;
  try {
    return RunData(c);
  } catch (...) {
    // Wakes a caller that would otherwise wait for a read this thread can no longer finish.
    SetEvent(c.done);
    return 1;
  }
}

}  // namespace

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return std::string();
  // The first call measures and the second fills. The length is passed explicitly, so no
  // terminator is counted, and a failed measurement gives an empty string.
  int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), (int)text.size(), nullptr, 0, nullptr, nullptr);
  std::string out((size_t)std::max(n, 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, text.c_str(), (int)text.size(), &out[0], n, nullptr, nullptr);
  return out;
}

std::wstring Widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), (int)text.size(), nullptr, 0);
  std::wstring out((size_t)std::max(n, 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.c_str(), (int)text.size(), &out[0], n);
  return out;
}

bool IsHttpSuccess(DWORD status) { return status >= 200 && status <= 299; }

std::string ReadTitle(const std::string& page) {
  std::string lower = page;
  for (char& ch : lower) ch = (char)std::tolower((unsigned char)ch);
  size_t at = lower.find("<title>");
  if (at == std::string::npos) return std::string();
  size_t start = lower.find('>', at) + 1;
  while (start < lower.size() && lower[start] == '<') ++start;
  size_t end = lower.find('<', start);
  if (end == std::string::npos) end = lower.size();
  return lower.substr(start, end - start);
}

bool TitleComplete(const std::string& page) {
  std::string lower = page;
  for (char& ch : lower) ch = (char)std::tolower((unsigned char)ch);
  size_t at = lower.find("<title>");
  // Skips the seven characters of "<title>", so the '<' found belongs to whatever follows the
  // title text.
  return at != std::string::npos && lower.find('<', at + 7) != std::string::npos;
}

bool CrackURL(const std::wstring& url, const char* tag, URLParts* parts) {
  std::string text = Narrow(url);
  char host[INTERNET_MAX_HOST_NAME_LENGTH + 1] = {};
  char user[INTERNET_MAX_USER_NAME_LENGTH + 1] = {};
  char password[INTERNET_MAX_PASSWORD_LENGTH + 1] = {};
  // No part of a URL is longer than the URL, so the path with its query fits.
  std::vector<char> path(text.size() + 2);
  URL_COMPONENTSA c = {};
  c.dwStructSize = sizeof c;
  c.dwSchemeLength = 1;  // the scheme number only
  c.lpszHostName = host;
  c.dwHostNameLength = sizeof host;
  c.lpszUserName = user;
  c.dwUserNameLength = sizeof user;
  c.lpszPassword = password;
  c.dwPasswordLength = sizeof password;
  c.lpszUrlPath = path.data();
  c.dwUrlPathLength = (DWORD)path.size();
  BOOL ok = InternetCrackUrlA(text.c_str(), (DWORD)text.size(), 0, &c);
  SecureZeroMemory(password, sizeof password);
  if (!ok) {
    SONVEL_LOG_ERROR(tag, "InternetCrackUrl fail, e=%d", (int)GetLastError());
    return false;
  }
  parts->hostName = host;
  parts->path = path.data();
  parts->scheme = c.nScheme;
  parts->port = c.nPort;
  return true;
}

bool SetTimeout(HINTERNET handle, DWORD option, LONG ms) {
  DWORD value = (DWORD)ms;
  return InternetSetOptionA(handle, option, &value, sizeof value) != FALSE;
}

HANDLE StartPinnedThread(DWORD (*body)(void*), void* arg, int priority, DWORD* error) {
  HMODULE module = nullptr;
  // Looking the module up by address adds a reference to it, which Trampoline gives back when the
  // thread ends.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&Trampoline), &module);
  if (module == GetModuleHandleW(nullptr)) module = nullptr;  // a program's own image never unloads
  ThreadStart* start = new ThreadStart{body, arg, module};
  // Created suspended so that the priority is in place before the body runs.
  HANDLE thread = CreateThread(nullptr, 0, Trampoline, start, CREATE_SUSPENDED, nullptr);
  if (!thread) {
    *error = GetLastError();
    // Without a thread nobody else frees these; arg stays with the caller, which deletes it
    // itself.
    delete start;
    if (module) FreeLibrary(module);
    return nullptr;
  }
  if (priority != THREAD_PRIORITY_NORMAL) SetThreadPriority(thread, priority);
  ResumeThread(thread);
  return thread;
}

// The handle is closed and nulled even when the wait runs out; that does not stop the thread, it
// just gives up tracking it. A null handle counts as ended.
bool JoinThread(HANDLE* thread, DWORD ms) {
  if (!*thread) return true;
  bool ended = WaitForSingleObject(*thread, ms) == WAIT_OBJECT_0;
  CloseHandle(*thread);
  *thread = nullptr;
  return ended;
}

HANDLE StartRequestThread(const std::shared_ptr<RequestThreadParams>& params, DWORD* error) {
  auto* arg = new std::shared_ptr<RequestThreadParams>(params);
  HANDLE thread = StartPinnedThread(RequestThreadBody, arg, THREAD_PRIORITY_NORMAL, error);
  if (!thread) delete arg;
  return thread;
}

SendOutcome WaitForSend(const std::shared_ptr<RequestThreadParams>& params, DWORD timeoutMs, HANDLE abortEvent,
                        const char* tag, DWORD* lastSendError, void (*closeHandles)(void*), void* owner) {
  DWORD error = 0;
  HANDLE thread = StartRequestThread(params, &error);
  if (!thread) {
    SONVEL_LOG_ERROR(tag, "thread creation fail, e=%d", (int)error);
    return SendOutcome::Failed;
  }
  // The thread comes first, so a send that has finished wins over an abort signalled at the same
  // moment.
  HANDLE wait[2] = {thread, abortEvent};
  DWORD w;
  do {
    // Each pass gets the full time again: with 5000 ms and a dialog open for 12 seconds, the waits
    // at 5 and 10 seconds repeat and the one at 15 seconds times out.
    w = WaitForMultipleObjects(abortEvent ? 2 : 1, wait, FALSE, timeoutMs);
  } while (params->dialogUp);
  if (w != WAIT_OBJECT_0) {
    bool aborted = w == WAIT_OBJECT_0 + 1;
    SONVEL_LOG_ERROR(tag, aborted ? "request aborted" : "timeout when sending request");
    // Has to come before the join: closing the handles is what makes the pending send fail, so the
    // thread can end within the short wait.
    closeHandles(owner);
    JoinThread(&thread, kSendGiveUpMs);
    *lastSendError = params->lastSendError;
    return aborted ? SendOutcome::Aborted : SendOutcome::TimedOut;
  }
  DWORD exitCode = 0;
  BOOL gotCode = GetExitCodeThread(thread, &exitCode);
  // Read before CloseHandle, which could replace the error code.
  DWORD codeError = GetLastError();
  CloseHandle(thread);
  *lastSendError = params->lastSendError;
  if (!gotCode) {
    SONVEL_LOG_ERROR(tag, "could not get exit code, e=%d", (int)codeError);
    return SendOutcome::Failed;
  }
  if (!exitCode) {
    SONVEL_LOG_ERROR(tag, "HttpSendRequest fail, e=%d", (int)*lastSendError);
    return SendOutcome::Failed;
  }
  return SendOutcome::Sent;
}

// An event that could not be created stays null, which Ready reports; the constructor itself does
// not fail for it.
DataThreadContext::DataThreadContext() {
  InitializeCriticalSection(&lock);
  start = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  abort = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

// Runs when the last shared_ptr goes, whether client or thread held it, so neither is left with
// closed events.
DataThreadContext::~DataThreadContext() {
  for (HANDLE h : {start, done, abort, closed})
    if (h) CloseHandle(h);
  DeleteCriticalSection(&lock);
}

HANDLE StartDataThread(const std::shared_ptr<DataThreadContext>& context, int priority, DWORD* error) {
  // The thread gets its own heap copy of the shared_ptr and DataThreadBody frees it; it is deleted
  // here just when no thread was started.
  auto* arg = new std::shared_ptr<DataThreadContext>(context);
  HANDLE thread = StartPinnedThread(DataThreadBody, arg, priority, error);
  if (!thread) delete arg;
  return thread;
}

void PostRead(DataThreadContext& c, HINTERNET request, void* buffer, DWORD size, DWORD* bytesRead) {
  EnterCriticalSection(&c.lock);
  c.request = request;
  c.buffer = buffer;
  c.size = size;
  c.bytesRead = bytesRead;
  LeaveCriticalSection(&c.lock);
  // Signalled after the fields are complete, so the thread picks up a whole request. There is one
  // slot: a second post before the first is done would overwrite it.
  SetEvent(c.start);
}

// Waits for a copy in progress, then clears the pointers so that Deliver drops the data. The
// network read itself goes on, and done is still signalled when it finishes.
void AbandonRead(DataThreadContext& c) {
  EnterCriticalSection(&c.lock);
  c.buffer = nullptr;
  c.bytesRead = nullptr;
  LeaveCriticalSection(&c.lock);
}

}  // namespace netdetail
