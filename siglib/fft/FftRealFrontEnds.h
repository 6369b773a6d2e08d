// The real-FFT state front ends, written once for every build. A build supplies a policy with its
// size query and initialisation, its kernel-table index, the maker that its states record, its
// half-length complex transforms (in core and large order, scaling included) and its real post- and
// pre-processing steps.
#pragma once
#include <cstdint>

#include "siglib/fft/FftAlign.h"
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

// A state of another maker is refused as not ours, before anything is written.
template <class Build>
SigStatus CheckCall(const void* src, const void* dst, const FftRealState* state) {
  if (!state) return SigNullPointer;
  if (state->id != FftRealStateId || state->maker != Build::kMaker) return SigWrongObject;
  if (!src || !dst) return SigNullPointer;
  return SigOk;
}

// The work area of one call: none, the caller's rounded up to 32 bytes, or a block of our own.
class CallWork {
 public:
  explicit CallWork(const FftRealState* state, void* callerWork) {
    if (state->workBytes <= 0) return;
    if (callerWork) {
      work_ = fft_align::NextBoundary<void>(callerWork);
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

// One fixed-size kernel of the build: row `row` (real or complex), or its scaled twin with the scale.
template <class Build>
void RunFixed(int direction, int row, int order, bool scaled, double scale, const double* src, double* dst) {
  if (scaled) FftFixedScaledKernelAt(Build::kBuild, direction, row + 1, order)(src, dst, scale);
  else FftFixedPlainKernelAt(Build::kBuild, direction, row, order)(src, dst);
}

// The forward transform up to its last step; `fixed` (dst, N) follows a fixed-size kernel and
// `post` (dst, n, twiddles) takes the place of the real post-processing step.
template <class Build, class Fixed, class Post>
SigStatus ForwardThen(const double* src, double* dst, const FftRealState* state, void* work, Fixed fixed,
                      Post post) {
  SigStatus st = CheckCall<Build>(src, dst, state);
  if (st != SigOk) return st;
  const int order = state->order;
  if (order <= FftFixedMaxOrder) {
    RunFixed<Build>(FftFixedForward, FftFixedRowReal, order, state->scaleForward, state->scale, src, dst);
    fixed(dst, 1 << order);
    return SigOk;
  }
  CallWork w(state, work);
  if (w.Failed()) return SigOutOfMemory;
  const int f = order - 1, n = 1 << f;
  if (f == FftFixedMaxOrder) {
    RunFixed<Build>(FftFixedForward, FftFixedRowComplex, f, state->scaleForward, state->scale, src, dst);
  } else {
    Build::ComplexForward(state, src, dst, f, w.Get());
  }
  // DC and Nyquist terms from the first complex value.
  const double a = dst[0], b = dst[1];
  dst[0] = b + a;
  dst[1] = a - b;
  post(dst, n, state->realForwardTwiddles);
  return SigOk;
}

template <class Build>
SigStatus Forward(const double* src, double* dst, const FftRealState* state, void* work) {
  return ForwardThen<Build>(
      src, dst, state, work, [](double*, int) {},
      [](double* d, int n, const double* tw) { Build::RealForwardPost(d, n, 1, tw); });
}

// The forward transform followed by the packed spectrum multiply by `spectrum`, with the multiply
// done inside the post-processing step where the build has that fused step
// (Build::RealForwardPostMultiply); bit for bit the two calls one after the other.
template <class Build>
SigStatus ForwardMultiply(const double* src, double* dst, const double* spectrum, const FftRealState* state,
                          void* work) {
  const SigStatus st = CheckCall<Build>(src, dst, state);
  if (st != SigOk) return st;
  if (!spectrum) return SigNullPointer;
  return ForwardThen<Build>(
      src, dst, state, work, [spectrum](double* d, int N) { Build::SpectrumMultiply(spectrum, d, N); },
      [spectrum](double* d, int n, const double* tw) { Build::RealForwardPostMultiply(d, n, tw, spectrum); });
}

template <class Build>
SigStatus Inverse(const double* src, double* dst, const FftRealState* state, void* work) {
  SigStatus st = CheckCall<Build>(src, dst, state);
  if (st != SigOk) return st;
  const int order = state->order;
  if (order <= FftFixedMaxOrder) {
    RunFixed<Build>(FftFixedInverse, FftFixedRowReal, order, state->scaleInverse, state->scale, src, dst);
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
    RunFixed<Build>(FftFixedInverse, FftFixedRowComplex, f, state->scaleInverse, state->scale, dst, dst);
  } else {
    Build::ComplexInverse(state, dst, f, w.Get());
  }
  return SigOk;
}

}  // namespace fft_front_end
