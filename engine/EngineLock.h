// The engine's locks. A thread that holds one of them never calls into the host: a report raised
// meanwhile waits on that thread, and goes out, in the order raised, as soon as the thread has let go
// of its last engine lock.
//
// Why: a host's listener may hand a report to the host's own thread and wait for it there (a
// SendMessage, a call into the host's apartment). If the reporting thread still held a lock that the
// host's thread needs for the call it is making at that moment, neither would ever go on.
#pragma once

#include <windows.h>

#include <functional>

#include "diag/Lock.h"

class EngineLock {
 public:
  void Enter();
  // When this was the thread's last engine lock, the reports that waited for it go out now, on this
  // thread. The lock itself is not touched after it is left: the last report may end the engine.
  void Leave();
  bool TryEnter();

  // Runs `send` at once when this thread holds no engine lock and has no earlier report waiting or
  // going out; otherwise after those, as soon as the thread holds no engine lock.
  static void WhenUnlocked(std::function<void()> send);
  static bool HeldByThisThread();

 private:
  CriticalSection lock_;
};

using EngineLocked = ScopedLock<EngineLock>;
