// Points the library's allocation hooks at a counting heap whose allocations can be made to fail.
#pragma once
#include <cstdlib>

#include "siglib/core/SigCore.h"

namespace fft_test {

class TestHeap {
 public:
  TestHeap() : saved_(sig_common::SigMemoryHooks) {
    live_ = 0;
    skip_ = fail_ = 0;
    sig_common::SigMemoryHooks.allocate = &Allocate;
    sig_common::SigMemoryHooks.release = &Release;
  }
  ~TestHeap() { sig_common::SigMemoryHooks = saved_; }
  TestHeap(const TestHeap&) = delete;
  TestHeap& operator=(const TestHeap&) = delete;

  // After `skip` more allocations succeed, the next `count` fail.
  void FailAfter(int skip, int count) {
    skip_ = skip;
    fail_ = count;
  }
  int Live() const { return live_; }

 private:
  static void* Allocate(size_t bytes) {
    if (fail_ > 0) {
      if (skip_ > 0) {
        --skip_;
      } else {
        --fail_;
        return nullptr;
      }
    }
    void* p = std::malloc(bytes);
    if (p) ++live_;
    return p;
  }
  static void Release(void* p) {
    if (p) --live_;
    std::free(p);
  }
  static inline int live_ = 0, skip_ = 0, fail_ = 0;
  sig_common::SigMemoryHookTable saved_;
};

}  // namespace fft_test
