#include "TestAllocator.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

thread_local size_t t_countdown = 0;
thread_local bool t_failed = false;
std::atomic<bool> g_poison{false};

void* Allocate(size_t size) {
  if (t_countdown != 0 && --t_countdown == 0) {
    t_failed = true;
    throw std::bad_alloc();
  }
  void* p = std::malloc(size != 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void Free(void* p) {
  if (p == nullptr) return;
  if (g_poison.load()) std::memset(p, test_allocator::kFreedByte, _msize(p));
  std::free(p);
}

}  // namespace

namespace test_allocator {

void FailNthAllocation(size_t n) {
  t_countdown = n;
  t_failed = false;
}

bool FailureHappened() { return t_failed; }

void PoisonFreedMemory(bool on) { g_poison = on; }

}  // namespace test_allocator

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, size_t) noexcept { Free(p); }
void operator delete[](void* p, size_t) noexcept { Free(p); }
