/*
 * Runs the body reads of a WinINet request on one thread, a single read at a time. PostRead fills
 * the request fields and sets start; the thread copies out the handle and size, reads into
 * staging, passes the bytes to Deliver and sets done. The lock covers the field exchange but not
 * the network calls, so AbandonRead can withdraw the caller's buffer while a read is still
 * pending.
 */
#include "net/DataThread.h"

#include <algorithm>
#include <cstring>

#include "diag/Log.h"
#include "diag/Thread.h"
#include "net/StreamFormat.h"

namespace {

// Copies a finished read to the caller, if the caller still waits for it.
void Deliver(DataThreadContext& c, DWORD count) {
  // Held during the copy as well as the test: once AbandonRead has returned, no copy into the old
  // buffer can be running or begin.
  Locked hold(c.lock);
  if (c.buffer && c.bytesRead) {
    if (count) std::memcpy(c.buffer, c.staging.data(), count);
    *c.bytesRead = count;
  }
}

// The thread's exit code: 0 when it was told to end, 1 when it ended on its own.
DWORD RunData(DataThreadContext& c) {
  const DataThreadOptions& options = c.options;
  for (;;) {
    // When both events are set the lower index wins, so a posted read is served before an abort.
    HANDLE wait[2] = {c.start, c.abort};
    const DWORD w = WaitForMultipleObjects(2, wait, FALSE, options.idleTimeout);
    if (w == WAIT_OBJECT_0 + 1) {
      if (options.answerAbort) SetEvent(c.done);
      return 0;
    }
    if (w != WAIT_OBJECT_0) return 1;
    if (c.isShuttingDown) {
      SONVEL_LOG_INFO("", "isShuttingDown");
      SetEvent(c.done);
      return 0;
    }
    HINTERNET request;
    DWORD size;
    {
      Locked hold(c.lock);
      request = c.request;
      size = c.size;
    }
    // Staging grows but does not shrink, so later reads of the same size need no allocation.
    if (c.staging.size() < size) c.staging.resize(size);

    // A live stream is read by what has arrived: InternetReadFile(n) alone would wait for all n.
    DWORD available = 0, count = 0;
    BOOL ok = InternetQueryDataAvailable(request, &available, 0, 0);
    // With 1460 bytes available and a size of 4096, 1460 are read. Nothing available is the end of
    // the body: the read succeeds with a count of 0.
    if (ok && available && size) {
      ok = InternetReadFile(request, c.staging.data(), std::min(available, size), &count);
      if (!ok) count = 0;  // a failed read can still report bytes
    }
    if (ok) {
      Deliver(c, count);
      SetEvent(c.done);
      continue;
    }
    // Saved first, since the logging calls below could replace the thread's last error.
    DWORD error = GetLastError();
    if (c.isShuttingDown) {
      SONVEL_LOG_INFO("", "InternetReadFile - isShuttingDown");
      c.lastError = ERROR_INTERNET_CONNECTION_ABORTED;
      SetEvent(c.done);
      return 0;
    }
    c.lastError = error;
    if (error == ERROR_INTERNET_CONNECTION_ABORTED || (error == ERROR_INTERNET_OPERATION_CANCELLED && options.cancelIsAbort)) {
      SONVEL_LOG_INFO("", "InternetReadFile aborted by caller");
    } else if (options.failureSystemText) {
      SONVEL_LOG_ERROR("", "InternetReadFile fail %i", static_cast<int>(error));
      LogSystemError(&error);
    } else {
      SONVEL_LOG_ERROR("", "InternetReadFile fail, e=%d", static_cast<int>(error));
    }
    SetEvent(c.done);
    return 1;
  }
}

DWORD DataThread(const std::shared_ptr<DataThreadContext>& context) {
  try {
    return RunData(*context);
  } catch (...) {
    SetEvent(context->done);
    return 1;
  }
}

}  // namespace

DataThreadContext::DataThreadContext(const DataThreadOptions& threadOptions) : options(threadOptions) {
  start = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  abort = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

DataThreadContext::~DataThreadContext() {
  for (HANDLE h : {start, done, abort, closed})
    if (h) CloseHandle(h);
}

HANDLE StartDataThread(const std::shared_ptr<DataThreadContext>& context, int priority, DWORD* error) {
  ThreadStart start = StartModuleThread([context] { return DataThread(context); }, priority);
  *error = start.error;
  return start.handle;
}

void PostRead(DataThreadContext& c, HINTERNET request, void* buffer, DWORD size, DWORD* bytesRead) {
  {
    Locked hold(c.lock);
    c.request = request;
    c.buffer = buffer;
    c.size = size;
    c.bytesRead = bytesRead;
  }
  // Set after the fields are complete, because the thread may read them as soon as it wakes.
  SetEvent(c.start);
}

void AbandonRead(DataThreadContext& c) {
  Locked hold(c.lock);
  c.buffer = nullptr;
  c.bytesRead = nullptr;
}
