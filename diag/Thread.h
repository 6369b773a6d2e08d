// Threads the module starts. Every one of them holds a reference on the module while it runs, so a
// host that releases its last object and unloads the DLL never pulls code out from under a thread
// that is still finishing (a pop-up, a request left behind after a bounded wait).
#pragma once

#include <windows.h>

#include <functional>

struct ThreadStart {
  HANDLE handle = nullptr;  // owned by the caller: JoinThread or CloseHandle
  DWORD id = 0;             // for threads that receive messages (wave devices post to it)
  DWORD error = 0;          // the system error when handle is null
  explicit operator bool() const { return handle != nullptr; }
};

// Starts `body` on a new thread at `priority`. The thread's exit code is what `body` returns; an
// exception leaving `body` ends the thread with code 1 instead of the process.
ThreadStart StartModuleThread(std::function<DWORD()> body, int priority = THREAD_PRIORITY_NORMAL);

// Waits up to `ms` for the thread, then closes and clears the handle. True when it ended (or there
// was none). Callers that free what the thread uses must wait with INFINITE or keep it alive.
bool JoinThread(HANDLE* thread, DWORD ms);
