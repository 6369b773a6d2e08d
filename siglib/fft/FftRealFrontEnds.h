// The real-FFT state front ends, written once for every build. A build supplies a policy with its
// size query and initialisation, its kernel-table index, its half-length complex transforms (in core
// and large order, scaling included) and its real post- and pre-processing steps.
#pragma once
#include <cstdint>

#include "siglib/fft/FftReal.h"
#include "siglib/fftkernels/FftFixedKernels.h"

namespace fft_front_end {

template <class Build>
SigStatus Create(FftRealState** out, int order, int flag, int hint) {
  if (!out) return SigNullPointer;
  int stateBytes = 0, initBytes = 0, workBytes = 0;
  SigStatus st = Build::GetSize(order, flag, hint, &stateBytes, &initBytes, &workBytes);
  if (st != SigOk) return st;
  void* block = sig_common::SigAlloc(stateBytes);
  if (!block) return SigOutOfMemory;
  void* init = nullptr;
  if (initBytes > 0) {
    init = sig_common::SigAlloc(initBytes);
    if (!init) {
      sig_common::SigFree(block);
      return SigOutOfMemory;
    }
  }
  FftRealState* state = nullptr;
  st = Build::Init(&state, order, flag, hint, block, init);
  sig_common::SigFree(init);
  if (st != SigOk) {
    sig_common::SigFree(block);
    return st;
  }
  state->ownsMemory = 1;
  *out = state;
  return SigOk;
}

inline SigStatus CheckCall(const void* src, const void* dst, const FftRealState* state) {
  if (!state) return SigNullPointer;
  if (state->id != FftRealStateId) return SigWrongObject;
  if (!src || !dst) return SigNullPointer;
  return SigOk;
}

// The work area of one call: none, the caller's rounded up to 32 bytes, or a block of our own.
class CallWork {
 public:
  explicit CallWork(const FftRealState* state, void* callerWork) {
    if (state->workBytes <= 0) return;
    if (callerWork) {
      work_ = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(callerWork) + 31) & ~uintptr_t(31));
    } else {
      own_ = sig_common::SigAlloc(state->workBytes);
      work_ = own_;
      failed_ = own_ == nullptr;
    }
  }
  ~CallWork() { sig_common::SigFree(own_); }
  CallWork(const CallWork&) = delete;
  CallWork& operator=(const CallWork&) = delete;
  bool Failed() const { return failed_; }
  void* Get() const { return work_; }

 private:
  void* work_ = nullptr;
  void* own_ = nullptr;
  bool failed_ = false;
};

template <class Build>
SigStatus Forward(const double* src, double* dst, const FftRealState* state, void* work) {
  SigStatus st = CheckCall(src, dst, state);
  if (st != SigOk) return st;
  const int order = state->order;
  if (order <= FftFixedMaxOrder) {
    if (state->scaleForward)
      FftFixedScaledKernelAt(Build::kBuild, FftFixedForward, FftFixedRowRealScaled, order)(src, dst, state->scale);
    else
      FftFixedPlainKernelAt(Build::kBuild, FftFixedForward, FftFixedRowReal, order)(src, dst);
    return SigOk;
  }
  CallWork w(state, work);
  if (w.Failed()) return SigOutOfMemory;
  const int f = order - 1, n = 1 << f;
  if (f == FftFixedMaxOrder) {
    if (state->scaleForward)
      FftFixedScaledKernelAt(Build::kBuild, FftFixedForward, FftFixedRowComplexScaled, f)(src, dst, state->scale);
    else
      FftFixedPlainKernelAt(Build::kBuild, FftFixedForward, FftFixedRowComplex, f)(src, dst);
  } else {
    Build::ComplexForward(state, src, dst, f, w.Get());
  }
  // DC and Nyquist terms from the first complex value.
  const double a = dst[0], b = dst[1];
  dst[0] = b + a;
  dst[1] = a - b;
  Build::RealForwardPost(dst, n, 1, state->realForwardTwiddles);
  return SigOk;
}

template <class Build>
SigStatus Inverse(const double* src, double* dst, const FftRealState* state, void* work) {
  SigStatus st = CheckCall(src, dst, state);
  if (st != SigOk) return st;
  const int order = state->order;
  if (order <= FftFixedMaxOrder) {
    if (state->scaleInverse)
      FftFixedScaledKernelAt(Build::kBuild, FftFixedInverse, FftFixedRowRealScaled, order)(src, dst, state->scale);
    else
      FftFixedPlainKernelAt(Build::kBuild, FftFixedInverse, FftFixedRowReal, order)(src, dst);
    return SigOk;
  }
  CallWork w(state, work);
  if (w.Failed()) return SigOutOfMemory;
  const int f = order - 1, n = 1 << f;
  // Both terms are read before either is written, so an in-place call sees the caller's values.
  const double dc = src[0], nyquist = src[1];
  dst[1] = dc - nyquist;
  dst[0] = nyquist + dc;
  Build::RealInversePre(src, dst, n, -1, state->realInverseTwiddles);
  if (f == FftFixedMaxOrder) {
    if (state->scaleInverse)
      FftFixedScaledKernelAt(Build::kBuild, FftFixedInverse, FftFixedRowComplexScaled, f)(dst, dst, state->scale);
    else
      FftFixedPlainKernelAt(Build::kBuild, FftFixedInverse, FftFixedRowComplex, f)(dst, dst);
  } else {
    Build::ComplexInverse(state, dst, f, w.Get());
  }
  return SigOk;
}

}  // namespace fft_front_end
