// The request thread of the WinINet clients: it sends the request and shows the system's login and
// certificate dialogs, while the client waits for it with a time-out that pauses while a dialog is up.
//
// The thread owns what it uses through a shared record: after a time-out or an abort the client stops
// waiting for it (Wine does not cut a pending send short when its handle is closed; it ends when the
// connection's own time-out fires), and nothing it touches afterwards belongs to the client or to
// its caller any more.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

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
  // Written when the thread's body throws.
  const char* catchMessage = "";
  // Log when the credentials cannot be read back after a send.
  bool reportCredentialReads = false;
};

enum class SendOutcome { Sent, Failed, TimedOut, Aborted };

// Sends from a request thread and waits up to `timeoutMs` (the wait repeats while a dialog is up)
// for it or for `abortEvent` (may be null). After a time-out or an abort `closeHandles` runs, which
// makes the pending send fail, and the thread is left to end on its own after a short wait.
// Logs each failure under `tag`; `lastSendError` gets the thread's send error.
SendOutcome SendAndWait(const std::shared_ptr<RequestThreadParams>& params, DWORD timeoutMs, HANDLE abortEvent,
                        const char* tag, DWORD* lastSendError, const std::function<void()>& closeHandles);
