// In-place FIR filtering: overlap-save through the real FFT for long blocks, the direct form for
// short ones. Both paths leave the last tapCount inputs in the delay line, so calls of any sizes on
// either path continue one stream.
//
// Every output is sum over k of taps[k] * x[t - L + 1 + k] with the reversed taps, accumulated
// oldest sample first, in doubles; results become floats only at the end.
#include "siglib/fir/FirStateLayout.h"

namespace sig_generic {
namespace {

using namespace fir_detail;

// Outputs per direct-form sub-block (the double sums fill the lower half of floatWork) and inputs
// copied per direct-form block (the upper half).
constexpr int kDirectSums = 2048;
constexpr int kDirectCopy = 4096;

// Four outputs starting at x (double or float samples): out[j] = sum taps[k] * x[j + k].
template <typename Sample>
inline void Dot4(const double* taps, int taps_n, const Sample* x, double* out) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  for (int k = 0; k < taps_n; ++k) {
    const double t = taps[k];
    s0 += t * x[k];
    s1 += t * x[k + 1];
    s2 += t * x[k + 2];
    s3 += t * x[k + 3];
  }
  out[0] = s0;
  out[1] = s1;
  out[2] = s2;
  out[3] = s3;
}

template <typename Sample>
inline double Dot1(const double* taps, int taps_n, const Sample* x) {
  double s = 0.0;
  for (int k = 0; k < taps_n; ++k) s += taps[k] * x[k];
  return s;
}

// count outputs from the samples at x, four at a time while a group fits, then one at a time.
template <typename Sample>
void DotRun(const double* taps, int taps_n, const Sample* x, double* sums, int count) {
  int t = 0;
  for (; t + 4 <= count; t += 4) Dot4(taps, taps_n, x + t, sums + t);
  for (; t < count; ++t) sums[t] = Dot1(taps, taps_n, x + t);
}

// One direct-form block of count <= 2048 outputs, read from input and written to output (distinct).
void FirFilterBlockDirect(FirState* s, const float* input, double* sums, float* output, int count) {
  const int L = s->tapCount;
  const int a = s->headLimit;
  const int l4 = a - 1;
  double* p = s->delayLine + s->delayIndex;
  s->delayIndex = 0;
  if (count > a) {
    // The head: outputs whose windows reach back into the stored history.
    ConvertFloatToDouble(input, p + L, a);
    DotRun(s->taps, L, p + 1, sums, l4);
    ConvertFloatToDouble(input + count - L, s->delayLine, L);
    ConvertDoubleToFloat(sums, output, l4);
    // The body: every window lies inside the new block.
    DotRun(s->taps, L, input + l4 - L + 1, sums, count - l4);
    ConvertDoubleToFloat(sums, output + l4, count - l4);
  } else {
    ConvertFloatToDouble(input, p + L, count);
    DotRun(s->taps, L, p + 1, sums, count);
    ConvertDoubleToFloat(sums, output, count);
    VecMoveDoubles(p + count, s->delayLine, L);
  }
}

// Forward transform of the window, multiply by the taps' spectrum, inverse (which scales by 1/N).
SigStatus Convolve(FirState* s) {
  SigStatus st = FftRealForward(s->fftWindow, s->fftWindow, s->fftState, s->fftWork);
  if (st != SigOk) return st;
  FftSpectrumMultiply(s->fftTaps, s->fftWindow, s->fftSize);
  return FftRealInverse(s->fftWindow, s->fftWindow, s->fftState, s->fftWork);
}

// One overlap-save block of count <= 8192 outputs, read from input and written to output.
SigStatus FirFilterBlockFft(FirState* s, const float* input, float* output, int count) {
  const int L = s->tapCount;
  const int N = s->fftSize;
  const int h = N - L + 1;  // new outputs per transform; N > 2L, so h > L
  double* w = s->fftWindow;
  const int i = s->delayIndex;
  s->delayIndex = 0;
  if (L > 1) VecCopyDoubles(s->delayLine + i + 1, w, L - 1);

  if (count <= h) {
    ConvertFloatToDouble(input, w + L - 1, count);
    VecCopyDoubles(w + count - 1, s->delayLine, L);
    if (h > count) VecZeroDoubles(w + L - 1 + count, h - count);
    const SigStatus st = Convolve(s);
    if (st != SigOk) return st;
    ConvertDoubleToFloat(w + L - 1, output, count);
    return SigOk;
  }

  ConvertFloatToDouble(input, w + L - 1, h);
  SigStatus st = Convolve(s);
  if (st != SigOk) return st;
  ConvertDoubleToFloat(w + L - 1, output, h);
  ConvertFloatToDouble(input + count - L, s->delayLine, L);

  const int rest = count - h;
  for (int at = 0; at < rest; at += h) {
    const int e = rest - at;
    const float* start = input + h + at - (L - 1);
    const int f = e < h ? e : h;
    if (e < N) {
      const int g = e + L - 1 < N ? e + L - 1 : N;
      ConvertFloatToDouble(start, w, g);
      if (N > g) VecZeroDoubles(w + g, N - g);
    } else {
      ConvertFloatToDouble(start, w, N);
    }
    st = Convolve(s);
    if (st != SigOk) return st;
    ConvertDoubleToFloat(w + L - 1, output + h + at, f);
  }
  return SigOk;
}

}  // namespace

SigStatus FirFilterInPlace(float* data, int n, FirState* state) {
  if (state == nullptr) return SigNullPointer;
  if (data == nullptr) return SigNullPointer;
  if (n <= 0) return SigBadLength;
  // The polyphase kind is recognised by the release routine but has no filtering in this library.
  if (state->magic != FirMagicFloat) return SigWrongObject;

  if (n >= kFftMinBlock && state->fftSize > 0) {
    for (int done = 0; done < n;) {
      const int c = n - done < kFloatWorkCount ? n - done : kFloatWorkCount;
      const SigStatus st = FirFilterBlockFft(state, data + done, state->floatWork, c);
      if (st != SigOk) return st;
      VecCopyFloats(state->floatWork, data + done, c);
      done += c;
    }
    return SigOk;
  }

  float* copy = state->floatWork + kDirectCopy;
  double* sums = reinterpret_cast<double*>(state->floatWork);
  for (int done = 0; done < n;) {
    const int c = n - done < kDirectCopy ? n - done : kDirectCopy;
    VecCopyFloats(data + done, copy, c);
    for (int sub = 0; sub < c;) {
      const int m = c - sub < kDirectSums ? c - sub : kDirectSums;
      FirFilterBlockDirect(state, copy + sub, sums, data + done + sub, m);
      sub += m;
    }
    done += c;
  }
  return SigOk;
}

}  // namespace sig_generic
