// The twelve fixed-kernel tables. Each build declares its kernels in its own header (inside the
// build's namespace: the list in FftFixedKernelDeclarations.inc for the generic build, the list of
// FftFixedKernelsSimd.h for builds 1 to 5, whose one- and two-point kernels are one shared set) and
// defines them in its own kernel file; this file names them, two tables per build, so no kernel file
// has to know another build. Builds 3 to 5 are one code and name the same kernels.
#include "siglib/fftkernels/FftFixedKernelsGeneric.h"
#include "siglib/fftkernels/FftFixedKernelsSse2.h"
#include "siglib/fftkernels/FftFixedKernelsSse3.h"
#include "siglib/fftkernels/FftFixedKernelsSsse3.h"

namespace {

// A cell of an unscaled row and of a scaled row: each takes only its own kind of kernel.
constexpr FftFixedKernelCell P(FftFixedKernel k) { return k; }
constexpr FftFixedKernelCell S(FftFixedScaledKernel k) { return k; }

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

const FftFixedKernelCell FftFixedKernelTables[FftFixedTableCount * 4 * 6] = {
    FFT_FIXED_FORWARD_TABLE(sig_ssse3), FFT_FIXED_INVERSE_TABLE(sig_ssse3),      // tables 0, 1: build 5
    FFT_FIXED_FORWARD_TABLE(sig_ssse3), FFT_FIXED_INVERSE_TABLE(sig_ssse3),      // tables 2, 3: build 4
    FFT_FIXED_FORWARD_TABLE(sig_ssse3), FFT_FIXED_INVERSE_TABLE(sig_ssse3),      // tables 4, 5: build 3
    FFT_FIXED_FORWARD_TABLE(sig_sse3), FFT_FIXED_INVERSE_TABLE(sig_sse3),        // tables 6, 7: build 2
    FFT_FIXED_FORWARD_TABLE(sig_sse2), FFT_FIXED_INVERSE_TABLE(sig_sse2),        // tables 8, 9: build 1
    FFT_FIXED_FORWARD_TABLE(sig_generic), FFT_FIXED_INVERSE_TABLE(sig_generic),  // tables 10, 11: build 0
};
