// The module's one lock type and its scope guard. Every lock in the module is a CriticalSection held
// through a ScopedLock, so no path can leave one entered by forgetting a Leave. The one exception is
// the log's gate, which enters in BeginEntry and leaves in the Print that must follow.
#pragma once

#include <windows.h>

// A critical section that cannot be copied or moved (threads hold its address).
class CriticalSection {
 public:
  CriticalSection() { InitializeCriticalSection(&cs_); }
  ~CriticalSection() { DeleteCriticalSection(&cs_); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter() { EnterCriticalSection(&cs_); }
  void Leave() { LeaveCriticalSection(&cs_); }
  // True when the lock is now held (Leave it); false when another thread holds it.
  bool TryEnter() { return TryEnterCriticalSection(&cs_) != FALSE; }

 private:
  CRITICAL_SECTION cs_;
};

// Holds a lock for a scope. Works with any type that has Enter and Leave (the apartment model's
// lock does nothing).
template <class LockType>
class ScopedLock {
 public:
  explicit ScopedLock(LockType& lock) : lock_(lock) { lock_.Enter(); }
  ~ScopedLock() { lock_.Leave(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  LockType& lock_;
};

// The usual case, so call sites read `Locked hold(lock_);`.
using Locked = ScopedLock<CriticalSection>;
