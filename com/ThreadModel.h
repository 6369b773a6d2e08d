// The two threading models of the module's objects: what a reference count costs and what the
// object's own lock is.
#pragma once

#include <windows.h>

// A critical section that cannot be copied.
class CriticalSection {
 public:
  CriticalSection() { InitializeCriticalSection(&cs_); }
  ~CriticalSection() { DeleteCriticalSection(&cs_); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  void Enter() { EnterCriticalSection(&cs_); }
  void Leave() { LeaveCriticalSection(&cs_); }

 private:
  CRITICAL_SECTION cs_;
};

// An object whose calls all come on one apartment thread: plain counting, no lock.
struct ApartmentThreadModel {
  static LONG Increment(LONG* p) { return ++*p; }
  static LONG Decrement(LONG* p) { return --*p; }
  struct Lock {
    void Enter() {}
    void Leave() {}
  };
};

// An object that any thread may call at once (it aggregates the free-threaded marshaler).
struct FreeThreadModel {
  static LONG Increment(LONG* p) { return InterlockedIncrement(p); }
  static LONG Decrement(LONG* p) { return InterlockedDecrement(p); }
  using Lock = CriticalSection;
};

// Holds a lock for a scope.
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
