// Every build of the FIR routines side by side, for tests that run one body on all of them.
#pragma once

#include "siglib/fir/Fir.h"
#include "siglib/fir/FirSimdKernels.h"
#include "siglib/fft/FftSimd.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <random>
#include <vector>

namespace firtest {

struct FirBuild {
  const char* name;
  int index;          // a SigBuild that runs this code
  int fftFromTaps;    // tap count from which a state gets an FFT
  bool pairedTaps;    // the state holds h[i] twice in a row
  bool twoRowTaps;    // the taps region holds a second reversed row
  bool simd;          // builds 1 to 5
  SigStatus (*stateCreate)(FirState**, const double*, int, const float*);
  SigStatus (*stateDestroy)(FirState*);
  SigStatus (*filterInPlace)(float*, int, FirState*);
  SigStatus (*designLowpass)(double, double*, int, int, int);
  SigStatus (*toneGenerate)(double*, int, double, double, double*, int);
  SigStatus (*windowHamming)(double*, int);
  SigStatus (*windowHann)(double*, int);
  SigStatus (*windowBlackman)(double*, int);
  SigStatus (*windowBlackmanAlpha)(double*, int, double);
  SigStatus (*windowBartlett)(double*, int);
  SigStatus (*multirateCreate)(FirState**, const double*, int, int, int, int, int);
  // The build's own FFT.
  SigStatus (*fftGetSize)(int, int, int, int*, int*, int*);
  SigStatus (*fftForward)(const double*, double*, const FftRealState*, void*);
  SigStatus (*fftForwardMultiply)(const double*, double*, const double*, const FftRealState*, void*);
  SigStatus (*fftInverse)(const double*, double*, const FftRealState*, void*);
};

inline void PrintTo(const FirBuild& b, std::ostream* os) { *os << b.name; }

#define FIRTEST_BUILD(ns, idx, fftFrom, paired, twoRow, simd)                                      \
  FirBuild {                                                                                       \
#ns, idx, fftFrom, paired, twoRow, simd, &ns::FirStateCreate, &ns::FirStateDestroy,                \
        &ns::FirFilterInPlace, &ns::FirDesignLowpass, &ns::ToneGenerate, &ns::WindowHamming,       \
        &ns::WindowHann, &ns::WindowBlackman, &ns::WindowBlackmanAlpha, &ns::WindowBartlett,       \
        &ns::FirMultirateStateCreate, &ns::FftRealGetSize, &ns::FftRealForward,                    \
        &ns::FftRealForwardMultiply, &ns::FftRealInverse                                           \
  }

inline const std::vector<FirBuild>& AllFirBuilds() {
  static const std::vector<FirBuild> builds = {
      FIRTEST_BUILD(sig_generic, SigBuildGeneric, 32, false, false, false),
      FIRTEST_BUILD(sig_sse2, SigBuildSse2, 32, true, false, true),
      FIRTEST_BUILD(sig_sse3, SigBuildSse3, 32, true, false, true),
      FIRTEST_BUILD(sig_ssse3, SigBuildSsse3A, 64, true, true, true),
      // Builds 4 and 5: build 3's code over their own FFT.
      FIRTEST_BUILD(sig_ssse3bc, SigBuildSsse3B, 64, true, true, true),
  };
  return builds;
}

inline const FirBuild& GenericFirBuild() { return AllFirBuilds()[0]; }

// Every build releases every state alike.
struct StateDeleter {
  void operator()(FirState* s) const { sig_generic::FirStateDestroy(s); }
};
using StatePtr = std::unique_ptr<FirState, StateDeleter>;

// n taps of a random filter with a gain about 1.
inline std::vector<double> RandomTaps(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> h(n);
  for (double& v : h) v = u(rng) / std::sqrt(static_cast<double>(n));
  return h;
}

// n samples of noise in [-1, 1).
inline std::vector<float> RandomSignal(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> x(n);
  for (float& v : x) v = u(rng);
  return x;
}

// Allocation hooks, installed for the life of the object, that fail the allocation numbered
// failAt (from 0; -1 fails none) and count the blocks alive.
class FailingAllocator {
 public:
  explicit FailingAllocator(int at = -1) : saved_(sig_common::SigMemoryHooks) {
    Reset(at);
    sig_common::SigMemoryHooks.allocate = &Allocate;
    sig_common::SigMemoryHooks.release = &Release;
  }
  ~FailingAllocator() { sig_common::SigMemoryHooks = saved_; }
  FailingAllocator(const FailingAllocator&) = delete;
  FailingAllocator& operator=(const FailingAllocator&) = delete;
  void Reset(int at) {
    failAt = at;
    calls = 0;
    live = 0;
  }
  static inline int failAt = -1, calls = 0, live = 0;

 private:
  static void* Allocate(size_t bytes) {
    if (calls++ == failAt) return nullptr;
    ++live;
    return std::malloc(bytes);
  }
  static void Release(void* p) {
    if (p) --live;
    std::free(p);
  }
  sig_common::SigMemoryHookTable saved_;
};

}  // namespace firtest
