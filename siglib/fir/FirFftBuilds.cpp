// Every FFT build's overlap-save transforms in one table, for filtering a state that another
// build made: its transform state can be read only by the build that laid out its tables.
#include "siglib/fir/FirStateLayout.h"
#include "siglib/fft/FftSimd.h"

#define FIR_FFT_ROUTINES(ns) \
  FirFftRoutines { &ns::FftRealForwardMultiply, &ns::FftRealInverse }

namespace fir_detail {
namespace {
const FirFftRoutines kFftRoutines[SigBuildCount] = {
    FIR_FFT_ROUTINES(sig_generic), FIR_FFT_ROUTINES(sig_sse2),    FIR_FFT_ROUTINES(sig_sse3),
    FIR_FFT_ROUTINES(sig_ssse3),   FIR_FFT_ROUTINES(sig_ssse3bc), FIR_FFT_ROUTINES(sig_ssse3bc),
};
}  // namespace

const FirFftRoutines* FirFftRoutinesOf(int32_t fftBuild) {
  return fftBuild >= 0 && fftBuild < SigBuildCount ? &kFftRoutines[fftBuild] : nullptr;
}
}  // namespace fir_detail
