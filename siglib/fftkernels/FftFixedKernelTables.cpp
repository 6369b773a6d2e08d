// The twelve fixed-kernel tables. Each build declares its kernels in its own header (the list in
// FftFixedKernelDeclarations.inc, inside the build's namespace) and defines them in its own kernel
// file; this file names them, two tables per build, so no kernel file has to know another build.
#include "siglib/fftkernels/FftFixedKernelsGeneric.h"

namespace {

constexpr FftFixedKernelEntry P(FftFixedKernel k) { return {k, nullptr}; }
constexpr FftFixedKernelEntry S(FftFixedScaledKernel k) { return {nullptr, k}; }

}  // namespace

// One row of six orders: P or S of ns::<name><order>.
#define FFT_FIXED_ROW(wrap, ns, name)                                                              \
  wrap(&ns::name##0), wrap(&ns::name##1), wrap(&ns::name##2), wrap(&ns::name##3), wrap(&ns::name##4), \
      wrap(&ns::name##5)
// The same with orders 0 and 1 taken from the forward kernel, which serves both directions.
#define FFT_FIXED_INVERSE_ROW(wrap, ns, forward, name)                                             \
  wrap(&ns::forward##0), wrap(&ns::forward##1), wrap(&ns::name##2), wrap(&ns::name##3),            \
      wrap(&ns::name##4), wrap(&ns::name##5)

// A build's forward table and its inverse table, rows 0 to 3 each.
#define FFT_FIXED_FORWARD_TABLE(ns)                                                                \
  FFT_FIXED_ROW(P, ns, FftFixedRealForward), FFT_FIXED_ROW(S, ns, FftFixedRealScaledForward),      \
      FFT_FIXED_ROW(P, ns, FftFixedComplexForward), FFT_FIXED_ROW(S, ns, FftFixedComplexScaledForward)
#define FFT_FIXED_INVERSE_TABLE(ns)                                                                \
  FFT_FIXED_INVERSE_ROW(P, ns, FftFixedRealForward, FftFixedRealInverse),                          \
      FFT_FIXED_INVERSE_ROW(S, ns, FftFixedRealScaledForward, FftFixedRealScaledInverse),          \
      FFT_FIXED_INVERSE_ROW(P, ns, FftFixedComplexForward, FftFixedComplexInverse),                \
      FFT_FIXED_INVERSE_ROW(S, ns, FftFixedComplexScaledForward, FftFixedComplexScaledInverse)

// The 24 null slots of a table whose build has no kernels in the library yet.
#define FFT_FIXED_EMPTY_TABLE() \
  {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}

const FftFixedKernelEntry FftFixedKernelTables[FftFixedTableCount * 4 * 6] = {
    FFT_FIXED_EMPTY_TABLE(), FFT_FIXED_EMPTY_TABLE(),                   // tables 0, 1: build 5
    FFT_FIXED_EMPTY_TABLE(), FFT_FIXED_EMPTY_TABLE(),                   // tables 2, 3: build 4
    FFT_FIXED_EMPTY_TABLE(), FFT_FIXED_EMPTY_TABLE(),                   // tables 4, 5: build 3
    FFT_FIXED_EMPTY_TABLE(), FFT_FIXED_EMPTY_TABLE(),                   // tables 6, 7: build 2
    FFT_FIXED_EMPTY_TABLE(), FFT_FIXED_EMPTY_TABLE(),                   // tables 8, 9: build 1
    FFT_FIXED_FORWARD_TABLE(sig_generic), FFT_FIXED_INVERSE_TABLE(sig_generic),  // tables 10, 11: build 0
};
