// Block combine passes: the last radix-2 levels of a transform whose blocks are already transformed.
// One routine per direction, shared by every build.
#include "siglib/fft/FftPair.h"
#include "siglib/fft/FftReal.h"

using namespace sig_generic::fft_pair;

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
          const Pair t = Twiddle<Forward>(Load(hi + 2 * k), twiddles + 2 * (k * step));
          const Pair a = Load(lo + 2 * k);
          Store(lo + 2 * k, a + t);
          Store(hi + 2 * k, a - t);
        }
        // Second half: the same entries turned by -i (inverse +i), formed as
        // (br wi + bi wr, bi wi - br wr) forward and (br wi - bi wr, br wr + bi wi) inverse.
        for (int k = k0; k < k0 + stripPoints; ++k) {
          const double* w = twiddles + 2 * (k * step);
          const int kk = k + halfH;
          const Pair b = Load(hi + 2 * kk);
          const Pair u = b * Splat(w[1]), v = Swap(b) * Splat(w[0]);
          const Pair t = Forward ? u + NegateIm(v) : u + NegateRe(v);
          const Pair a = Load(lo + 2 * kk);
          Store(lo + 2 * kk, a + t);
          Store(hi + 2 * kk, a - t);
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
