// The two threading models of the module's objects: what a reference count costs and what the
// object's own lock is.
#pragma once

#include <windows.h>

#include "diag/Lock.h"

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
