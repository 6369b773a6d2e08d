// The data thread of the WinINet clients: one long-lived thread that reads the body, one read at a
// time, so that every read has its own time-out and a Close from another thread can cut it short.
//
// The thread reads into its own staging buffer and copies into the caller's buffer only while the
// caller still waits; it owns the context it shares with the client, so a client that stopped
// waiting for it (Wine does not cut a pending read short when its handle is closed) leaves nothing
// behind that the thread could still touch.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <atomic>
#include <memory>
#include <vector>

#include "diag/Lock.h"

// How a client's data thread behaves; each client states its own.
struct DataThreadOptions {
  DWORD idleTimeout = INFINITE;  // the thread ends after this long without a read
  bool answerAbort = false;      // the abort event also sets `done`, so a waiting read returns
  bool cancelIsAbort = true;     // a cancelled read (12017) counts as cut off, not as failed
  // Any other failed read is logged with its code, and with the system's text when this is set.
  bool failureSystemText = true;
};

struct DataThreadContext {
  explicit DataThreadContext(const DataThreadOptions& options);
  ~DataThreadContext();
  DataThreadContext(const DataThreadContext&) = delete;
  DataThreadContext& operator=(const DataThreadContext&) = delete;
  bool Ready() const { return start && done && abort && closed; }

  const DataThreadOptions options;
  HANDLE start = nullptr;   // a read is wanted (auto-reset)
  HANDLE done = nullptr;    // a read has finished (auto-reset)
  HANDLE abort = nullptr;   // the thread is to end (auto-reset)
  HANDLE closed = nullptr;  // the client was closed: a waiting read gives up at once (manual reset)
  std::atomic<bool> isShuttingDown{false};
  std::atomic<DWORD> lastError{0};

  CriticalSection lock;
  HINTERNET request = nullptr;
  void* buffer = nullptr;
  DWORD size = 0;
  DWORD* bytesRead = nullptr;
  std::vector<BYTE> staging;
};

// Starts the thread at `priority`; null with the system error in `error`.
HANDLE StartDataThread(const std::shared_ptr<DataThreadContext>& context, int priority, DWORD* error);

// Hands a read to the data thread; the caller then waits for `done` or `closed`.
void PostRead(DataThreadContext& context, HINTERNET request, void* buffer, DWORD size, DWORD* bytesRead);
// The caller stops waiting: the thread no longer writes into its buffer.
void AbandonRead(DataThreadContext& context);
