#include "TestAllocator.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

thread_local size_t t_countdown = 0;
thread_local bool t_failed = false;
std::atomic<bool> g_poison{false};
// What is freed while poisoning is on stays out of the heap until it goes off, so that no later
// allocation takes it over and hides a read of freed memory behind its own contents.
void* g_heldBack[1 << 16];
std::atomic<size_t> g_heldBackCount{0};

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
  if (g_poison.load()) {
    std::memset(p, test_allocator::kFreedByte, _msize(p));
    const size_t slot = g_heldBackCount++;
    if (slot < sizeof g_heldBack / sizeof g_heldBack[0]) {
      g_heldBack[slot] = p;
      return;
    }
  }
  std::free(p);
}

}  // namespace

namespace test_allocator {

void FailNthAllocation(size_t n) {
  t_countdown = n;
  t_failed = false;
}

bool FailureHappened() { return t_failed; }

void PoisonFreedMemory(bool on) {
  g_poison = on;
  if (on) return;
  const size_t held = std::min(g_heldBackCount.exchange(0), sizeof g_heldBack / sizeof g_heldBack[0]);
  for (size_t i = 0; i < held; ++i) std::free(g_heldBack[i]);
}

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
