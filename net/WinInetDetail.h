// What the two WinINet clients share: URL cracking, error-page titles, the request thread that sends
// (and shows the system's login and certificate dialogs), and the data thread that reads the body.
//
// Both threads own what they use through a shared record: after a time-out, an abort or a close the
// client may stop waiting for them (Wine does not cut a pending send or read short when its handle
// is closed; they end when the connection's own time-out fires), and nothing they touch afterwards
// belongs to the client or to its caller any more.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace netdetail {

std::string Narrow(const std::wstring& text);
std::wstring Widen(const std::string& text);
bool IsHttpSuccess(DWORD status);

// Title of an HTML page in lower case: the text after "<title>" up to the next "<"; empty without.
std::string ReadTitle(const std::string& page);
// True once the page holds "<title>" (any case) and the "<" that ends it.
bool TitleComplete(const std::string& page);

// The title of an error page from the first 2048 bytes of its body, read as they arrive.
template <typename Read>
std::string ReadErrorPageTitle(Read read) {
  constexpr DWORD kTitleBytes = 2048;
  char buffer[kTitleBytes];
  std::string page;
  while (page.size() < kTitleBytes && !TitleComplete(page)) {
    DWORD want = kTitleBytes - (DWORD)page.size(), got = 0;
    if (read(want, buffer, &got) != S_OK || got == 0 || got > want) break;
    page.append(buffer, got);
  }
  return ReadTitle(page);
}

struct URLParts {
  std::string hostName;
  std::string path;  // with the query
  INTERNET_SCHEME scheme = INTERNET_SCHEME_UNKNOWN;
  INTERNET_PORT port = 0;
};
// Splits a URL; credentials inside it are ignored (the client's properties are used instead).
bool CrackURL(const std::wstring& url, const char* tag, URLParts* parts);

// Sets a millisecond time-out option; false when WinINet refused it.
bool SetTimeout(HINTERNET handle, DWORD option, LONG ms);

// Starts a thread that keeps the module loaded while it runs, so that a thread left to finish on
// its own can never return into unloaded code.
HANDLE StartPinnedThread(DWORD (*body)(void*), void* arg, int priority, DWORD* error);

// Waits for a thread up to `ms` and closes its handle; true when it had ended.
bool JoinThread(HANDLE* thread, DWORD ms);

struct RequestThreadParams {
  HINTERNET request = nullptr;
  std::atomic<bool> dialogUp{false};
  bool showLoginDialog = false;
  bool suppressUntrustedCertificateAlert = false;
  bool allowUntrustedCertificate = false;
  std::atomic<DWORD> lastSendError{0};
  // In: the client's credentials. Out: those the request ended with, when both could be read.
  std::string userName;
  std::string password;
  bool hasBody = false;
  std::string body;
  const char* catchMessage = "";
  bool reportCredentialReads = false;
};
HANDLE StartRequestThread(const std::shared_ptr<RequestThreadParams>& params, DWORD* error);

enum class SendOutcome { Sent, Failed, TimedOut, Aborted };

// Sends from a request thread and waits up to `timeoutMs` (the wait repeats while a dialog is up)
// for it or for `abortEvent` (may be null). After a time-out or an abort `closeHandles` runs, which
// makes the pending send fail, and the thread is left to end on its own after a short wait.
// Logs each failure under `tag`; `lastSendError` gets the thread's send error.
template <typename CloseHandles>
SendOutcome SendAndWait(const std::shared_ptr<RequestThreadParams>& params, DWORD timeoutMs, HANDLE abortEvent,
                        const char* tag, DWORD* lastSendError, CloseHandles closeHandles);

// The part of SendAndWait that does not depend on how the handles are closed.
SendOutcome WaitForSend(const std::shared_ptr<RequestThreadParams>& params, DWORD timeoutMs, HANDLE abortEvent,
                        const char* tag, DWORD* lastSendError, void (*closeHandles)(void*), void* owner);

template <typename CloseHandles>
SendOutcome SendAndWait(const std::shared_ptr<RequestThreadParams>& params, DWORD timeoutMs, HANDLE abortEvent,
                        const char* tag, DWORD* lastSendError, CloseHandles closeHandles) {
  return WaitForSend(params, timeoutMs, abortEvent, tag, lastSendError,
                     [](void* owner) { (*static_cast<CloseHandles*>(owner))(); }, &closeHandles);
}

// One read at a time is handed between a client and its data thread. The thread reads into its
// own staging buffer and copies into the caller's buffer only while the caller still waits.
struct DataThreadContext {
  DataThreadContext();
  ~DataThreadContext();
  bool Ready() const { return start && done && abort && closed; }

  HANDLE start = nullptr;   // a read is wanted (auto-reset)
  HANDLE done = nullptr;    // a read has finished (auto-reset)
  HANDLE abort = nullptr;   // the thread is to end (auto-reset)
  HANDLE closed = nullptr;  // the client was closed: a waiting read gives up at once (manual reset)
  DWORD timeout = INFINITE; // idle time after which the thread ends
  bool requestClientStyle = false;
  std::atomic<bool> isShuttingDown{false};
  std::atomic<DWORD> lastError{0};

  CRITICAL_SECTION lock;
  HINTERNET request = nullptr;
  void* buffer = nullptr;
  DWORD size = 0;
  DWORD* bytesRead = nullptr;
  std::vector<BYTE> staging;
};
HANDLE StartDataThread(const std::shared_ptr<DataThreadContext>& context, int priority, DWORD* error);

// Hands a read to the data thread; the caller then waits for `done` or `closed`.
void PostRead(DataThreadContext& context, HINTERNET request, void* buffer, DWORD size, DWORD* bytesRead);
// The caller stops waiting: the thread no longer writes into its buffer.
void AbandonRead(DataThreadContext& context);

}  // namespace netdetail
