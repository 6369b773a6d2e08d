// Block combine passes: the last radix-2 levels of a transform whose blocks are already transformed.
// One routine per direction, shared by every build.
#include "siglib/fft/FftReal.h"

namespace {

template <bool Forward>
void Combine(double* data, int n, int blockSize, const double* twiddles, int stripWidth) {
  if (blockSize <= 0 || n / blockSize < 2) return;
  // A strip narrower than 4 doubles, not a power of two, or wider than a block would leave points of
  // the first levels uncombined; such calls are outside the routine's contract and change nothing.
  if (stripWidth < 4 || (stripWidth & (stripWidth - 1)) != 0 || blockSize < stripWidth) return;
  const int stripPoints = stripWidth / 2;
  for (int h = blockSize; h < n; h *= 2) {
    const int step = n / (2 * h), halfH = h / 2;
    for (int k0 = 0; k0 < halfH; k0 += stripPoints) {
      for (int base = 0; base < n; base += 2 * h) {
        double* lo = data + 2 * base;
        double* hi = lo + 2 * h;
        // First half: t = w*b (inverse conj(w)*b).
        for (int k = k0; k < k0 + stripPoints; ++k) {
          const double* w = twiddles + 2 * (k * step);
          const double wr = w[0], wi = w[1], br = hi[2 * k], bi = hi[2 * k + 1];
          double tr, ti;
          if (Forward) {
            tr = wr * br - wi * bi;
            ti = wr * bi + wi * br;
          } else {
            tr = br * wr + bi * wi;
            ti = bi * wr - br * wi;
          }
          const double ar = lo[2 * k], ai = lo[2 * k + 1];
          lo[2 * k] = ar + tr;
          lo[2 * k + 1] = ai + ti;
          hi[2 * k] = ar - tr;
          hi[2 * k + 1] = ai - ti;
        }
        // Second half: the same entries turned by -i (inverse +i).
        for (int k = k0; k < k0 + stripPoints; ++k) {
          const double* w = twiddles + 2 * (k * step);
          const int kk = k + halfH;
          const double wr = w[0], wi = w[1], br = hi[2 * kk], bi = hi[2 * kk + 1];
          double tr, ti;
          if (Forward) {
            tr = br * wi + bi * wr;
            ti = bi * wi - br * wr;
          } else {
            tr = br * wi - bi * wr;
            ti = br * wr + bi * wi;
          }
          const double ar = lo[2 * kk], ai = lo[2 * kk + 1];
          lo[2 * kk] = ar + tr;
          lo[2 * kk + 1] = ai + ti;
          hi[2 * kk] = ar - tr;
          hi[2 * kk + 1] = ai - ti;
        }
      }
    }
  }
}

}  // namespace

void FftBlockCombineForward(double* data, int n, int blockSize, const double* twiddles, int, int stripWidth) {
  Combine<true>(data, n, blockSize, twiddles, stripWidth);
}

void FftBlockCombineInverse(double* data, int n, int blockSize, const double* twiddles, int, int stripWidth) {
  Combine<false>(data, n, blockSize, twiddles, stripWidth);
}
