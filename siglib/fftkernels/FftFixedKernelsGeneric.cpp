// Generic fixed-size FFT kernels: double arithmetic, every intermediate rounded to double.
//
// The kernels are written once as templates over the length; the compiler flattens each instance into
// straight-line code (constant trip counts, constant twiddle choices). The real kernels split the input
// into halves and take the odd bins from a quarter-length complex transform (the 32-point inverse from
// two 4-point ones, the odd bins split by their index mod 8); the complex kernels are split-radix up to
// 16 points and radix 4 followed by four 8-point transforms at 32 points. The real rows do the
// operations of builds 1 to 5 in the same association, so they give those builds' bits, signs of zero
// included. Every kernel reads all of its input before it writes, so src == dst is allowed.
#include "siglib/fftkernels/FftFixedKernelsGeneric.h"

#include <cstdint>
#include <cstring>

namespace sig_generic {

namespace {

constexpr double kSqrtHalf = 0x1.6a09e667f3bcdp-1;  // cos(pi/4), correctly rounded
constexpr double kSqrtTwo = 0x1.6a09e667f3bcdp+0;
// cos(2*pi*k/32) for k = 0..8; sin(2*pi*k/32) is entry 8 - k. sin(pi/16) (entry 7) is the stored
// value one unit below the nearest double; every build uses that same value.
constexpr double kCos32[9] = {
    1.0,
    0x1.f6297cff75cb0p-1,  // cos(pi/16)
    0x1.d906bcf328d46p-1,  // cos(pi/8)
    0x1.a9b66290ea1a3p-1,  // cos(3pi/16)
    kSqrtHalf,
    0x1.1c73b39ae68c8p-1,  // sin(3pi/16)
    0x1.87de2a6aea963p-2,  // sin(pi/8)
    0x1.8f8b83c69a60ap-3,  // sin(pi/16)
    0.0,
};

// One complex value in a two-lane double vector: every lane operation is the one double operation
// the scalar form does on that part (a sign change is a sign-bit flip, and a - b is written as
// a + (-b), equal for every number), so finite results have the bits of the scalar code, with the
// real and imaginary parts done by one packed instruction. Only a NaN may come out with the other
// sign, as it already may wherever the compiler orders the operands of a sum.
typedef double Cx __attribute__((vector_size(16)));
typedef int64_t CxBits __attribute__((vector_size(16)));

#define KERNEL_INLINE inline __attribute__((always_inline))

KERNEL_INLINE Cx Swap(Cx a) { return __builtin_shuffle(a, CxBits{1, 0}); }
KERNEL_INLINE Cx FlipSigns(Cx a, CxBits mask) { return Cx(CxBits(a) ^ mask); }
KERNEL_INLINE Cx Add(Cx a, Cx b) { return a + b; }
KERNEL_INLINE Cx Sub(Cx a, Cx b) { return a - b; }
KERNEL_INLINE Cx Neg(Cx a) { return FlipSigns(a, CxBits{INT64_MIN, INT64_MIN}); }
KERNEL_INLINE Cx RotNegI(Cx a) { return FlipSigns(Swap(a), CxBits{0, INT64_MIN}); }  // a * -i: (im, -re)
KERNEL_INLINE Cx RotPosI(Cx a) { return FlipSigns(Swap(a), CxBits{INT64_MIN, 0}); }  // a * +i: (-im, re)
KERNEL_INLINE Cx Mul(Cx a, double s) { return a * Cx{s, s}; }

// cos and sin of 2*pi*j/32 from the stored quarter wave.
KERNEL_INLINE void CosSin32(int j, double& c, double& d) {
  j &= 31;
  const int q = j >> 3, r = j & 7;
  switch (q) {
    case 0: c = kCos32[r]; d = kCos32[8 - r]; break;
    case 1: c = -kCos32[8 - r]; d = kCos32[r]; break;
    case 2: c = -kCos32[r]; d = -kCos32[8 - r]; break;
    default: c = kCos32[8 - r]; d = -kCos32[r]; break;
  }
}

// v * e^(-2*pi*i*j/32): rotations by parts exchange, eighth turns with two products, others four.
KERNEL_INLINE Cx Twiddle32(Cx v, int j) {
  j &= 31;
  const int q = j >> 3, r = j & 7;
  if (r == 0) {
    switch (q) {
      case 0: return v;
      case 1: return RotNegI(v);
      case 2: return Neg(v);
      default: return RotPosI(v);
    }
  }
  if (r == 4) {
    // (re + im, im - re) times cos(pi/4): W8; W8^3 is that turned by -i.
    const Cx w8 = Mul(Add(v, RotNegI(v)), kSqrtHalf);
    const Cx w = (q & 1) == 0 ? w8 : RotNegI(w8);
    return q >= 2 ? Neg(w) : w;
  }
  double c, d;
  CosSin32(j, c, d);
  // (re c + im d, im c - re d)
  return Mul(v, c) + Swap(v) * Cx{d, -d};
}

// Forward complex DFT of N points, z -> out (separate local arrays). scale != nullptr multiplies the
// first-level sums and differences.
template <int N>
KERNEL_INLINE void ComplexForward(const Cx* z, Cx* out, const double* scale) {
  if constexpr (N == 1) {
    out[0] = scale ? Mul(z[0], *scale) : z[0];
  } else if constexpr (N == 2) {
    Cx a = Add(z[0], z[1]), b = Sub(z[0], z[1]);
    if (scale) { a = Mul(a, *scale); b = Mul(b, *scale); }
    out[0] = a;
    out[1] = b;
  } else if constexpr (N == 32) {
    // Radix 4 over the residues mod 8, twiddles W32^(n*k), then four 8-point transforms.
    Cx y[4][8];
#pragma GCC unroll 8
    for (int n = 0; n < 8; ++n) {
      Cx s = Add(z[n], z[n + 16]), d = Sub(z[n], z[n + 16]);
      Cx s2 = Add(z[n + 8], z[n + 24]), d2 = Sub(z[n + 8], z[n + 24]);
      if (scale) { s = Mul(s, *scale); d = Mul(d, *scale); s2 = Mul(s2, *scale); d2 = Mul(d2, *scale); }
      const Cx r = RotNegI(d2);
      y[0][n] = Add(s, s2);
      y[2][n] = Sub(s, s2);
      y[1][n] = Twiddle32(Add(d, r), n);
      y[3][n] = Twiddle32(Sub(d, r), 3 * n);
      y[2][n] = Twiddle32(y[2][n], 2 * n);
    }
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      Cx part[8];
      ComplexForward<8>(y[k], part, nullptr);
#pragma GCC unroll 8
      for (int m = 0; m < 8; ++m) out[4 * m + k] = part[m];
    }
  } else {
    // Split radix: even outputs from the half-length transform of the sums, odd outputs 4k+1 and
    // 4k+3 from two quarter-length transforms of the twiddled differences.
    constexpr int H = N / 2, Q = N / 4;
    Cx a[H], b[H];
#pragma GCC unroll 16
    for (int n = 0; n < H; ++n) {
      a[n] = Add(z[n], z[n + H]);
      b[n] = Sub(z[n], z[n + H]);
      if (scale) { a[n] = Mul(a[n], *scale); b[n] = Mul(b[n], *scale); }
    }
    Cx even[H], u[Q], v[Q], odd1[Q], odd3[Q];
    ComplexForward<H>(a, even, nullptr);
#pragma GCC unroll 8
    for (int m = 0; m < Q; ++m) {
      const Cx r = RotNegI(b[m + Q]);
      u[m] = Twiddle32(Add(b[m], r), m * (32 / N));
      v[m] = Twiddle32(Sub(b[m], r), 3 * m * (32 / N));
    }
    ComplexForward<Q>(u, odd1, nullptr);
    ComplexForward<Q>(v, odd3, nullptr);
#pragma GCC unroll 16
    for (int k = 0; k < H; ++k) out[2 * k] = even[k];
#pragma GCC unroll 8
    for (int k = 0; k < Q; ++k) {
      out[4 * k + 1] = odd1[k];
      out[4 * k + 3] = odd3[k];
    }
  }
}

// Inverse: the forward transform with the roles of the two parts exchanged. Exchanging the parts
// is no arithmetic, so each rotation by -i becomes one by +i and each sine term changes sign with
// the zeros' signs kept as a direct inverse forms them; the conjugate of the forward transform of the
// conjugate would give other signs of zero.
template <int N>
KERNEL_INLINE void ComplexInverse(const Cx* z, Cx* out, const double* scale) {
  Cx swapped[N];
#pragma GCC unroll 32
  for (int n = 0; n < N; ++n) swapped[n] = Swap(z[n]);
  ComplexForward<N>(swapped, out, scale);
#pragma GCC unroll 32
  for (int n = 0; n < N; ++n) out[n] = Swap(out[n]);
}

// Loads every input before the first store, so src == dst is allowed.
template <int N, bool Forward>
KERNEL_INLINE void ComplexKernel(const double* src, double* dst, const double* scale) {
  Cx z[N], out[N];
#pragma GCC unroll 32
  for (int n = 0; n < N; ++n) std::memcpy(&z[n], src + 2 * n, sizeof z[n]);
  if (Forward) ComplexForward<N>(z, out, scale);
  else ComplexInverse<N>(z, out, scale);
#pragma GCC unroll 32
  for (int n = 0; n < N; ++n) std::memcpy(dst + 2 * n, &out[n], sizeof out[n]);
}

// Real forward of N points into the packed layout; x and X are separate local arrays.
template <int N>
KERNEL_INLINE void RealForward(const double* x, double* X, const double* scale) {
  if constexpr (N == 1) {
    X[0] = scale ? x[0] * *scale : x[0];
  } else if constexpr (N == 2) {
    double d = x[0] - x[1], s = x[0] + x[1];
    if (scale) { d *= *scale; s *= *scale; }
    X[1] = d;
    X[0] = s;
  } else if constexpr (N == 4) {
    double a0 = x[0] + x[2], b0 = x[0] - x[2], a1 = x[1] + x[3], b1 = x[3] - x[1];
    if (scale) { a0 *= *scale; b0 *= *scale; a1 *= *scale; b1 *= *scale; }
    X[0] = a0 + a1;
    X[1] = a0 - a1;
    X[2] = b0;
    X[3] = b1;
  } else if constexpr (N == 8) {
    double a[4], b[4];
#pragma GCC unroll 4
    for (int n = 0; n < 4; ++n) {
      a[n] = x[n] + x[n + 4];
      b[n] = x[n] - x[n + 4];
      if (scale) { a[n] *= *scale; b[n] *= *scale; }
    }
    const double a02 = a[0] + a[2], a13 = a[1] + a[3];
    const double t = kSqrtHalf * (b[1] - b[3]);
    const double u = -kSqrtHalf * (b[1] + b[3]);
    X[0] = a02 + a13;
    X[1] = a02 - a13;
    X[4] = a[0] - a[2];
    X[5] = a[3] - a[1];
    X[2] = b[0] + t;
    X[6] = b[0] - t;
    X[3] = u - b[2];
    X[7] = b[2] + u;
  } else {
    constexpr int H = N / 2, Q = N / 4;
    double a[H], b[H];
#pragma GCC unroll 16
    for (int n = 0; n < H; ++n) {
      a[n] = x[n] + x[n + H];
      b[n] = x[n] - x[n + H];
      if (scale) { a[n] *= *scale; b[n] *= *scale; }
    }
    double even[H];
    RealForward<H>(a, even, nullptr);
    // w_m = (b_m - i*b_(m+Q)) * W_N^m.
    Cx w[Q], y[Q];
    w[0] = Cx{b[0], -b[Q]};
#pragma GCC unroll 8
    for (int m = 1; m < Q; ++m) {
      const double bm = b[m], bq = b[m + Q];
      if (2 * m == Q) {
        w[m] = Cx{kSqrtHalf * (bm - bq), -kSqrtHalf * (bm + bq)};
      } else {
        double c, d;
        CosSin32(m * (32 / N), c, d);
        w[m] = Cx{bm * c - bq * d, bm * -d - bq * c};
      }
    }
    ComplexForward<Q>(w, y, nullptr);
    X[0] = even[0];
    X[1] = even[1];
#pragma GCC unroll 8
    for (int j = 1; j < Q; ++j) { X[4 * j] = even[2 * j]; X[4 * j + 1] = even[2 * j + 1]; }
#pragma GCC unroll 8
    for (int k = 0; 4 * k + 1 < H; ++k) { X[8 * k + 2] = y[k][0]; X[8 * k + 3] = y[k][1]; }
#pragma GCC unroll 8
    for (int k = 0; 4 * k + 3 < H; ++k) {
      const Cx v = y[Q - 1 - k];
      X[8 * k + 6] = v[0];
      X[8 * k + 7] = -v[1];
    }
  }
}

// v * e^(+2*pi*i*j/32) with four products: (re c - im d, im c + re d).
KERNEL_INLINE Cx RotateUp32(Cx v, int j) {
  double c, d;
  CosSin32(j, c, d);
  return Mul(v, c) + Swap(v) * Cx{-d, d};
}

// The 4-point inverse of the odd bins Y0 .. Y3 into y; the scale multiplies both parts of its first
// sums and differences.
KERNEL_INLINE void OddBinsInverse4(Cx Y0, Cx Y1, Cx Y2, Cx Y3, const double* scale, Cx* y) {
  Cx s = Add(Y0, Y2), d = Sub(Y0, Y2), t = Add(Y1, Y3), g = Sub(Y1, Y3);
  if (scale) { s = Mul(s, *scale); d = Mul(d, *scale); t = Mul(t, *scale); g = Mul(g, *scale); }
  const Cx r = RotPosI(g);
  y[0] = Add(s, t);
  y[2] = Sub(s, t);
  y[1] = Add(d, r);
  y[3] = Sub(d, r);
}

// Real inverse of a packed spectrum of N points; X and x are separate local arrays. Unscaled it
// returns N times the signal; scale multiplies the first values formed from the inputs.
template <int N>
KERNEL_INLINE void RealInverse(const double* X, double* x, const double* scale) {
  if constexpr (N <= 2) {
    RealForward<N>(X, x, scale);  // one and two points are their own unscaled inverse
  } else if constexpr (N == 4) {
    double p0 = X[0] + X[1], p1 = X[0] - X[1], r = X[2] + X[2], i = X[3] + X[3];
    if (scale) { p0 *= *scale; p1 *= *scale; r *= *scale; i *= *scale; }
    x[0] = p0 + r;
    x[1] = p1 - i;
    x[2] = p0 - r;
    x[3] = p1 + i;
  } else if constexpr (N == 8) {
    // X0 = [0], X4 = [1], X1 = [2],[3], X2 = [4],[5], X3 = [6],[7].
    double h0 = X[0] + X[1], h1 = X[0] - X[1], r2 = X[4] + X[4], i2 = X[5] + X[5];
    double sr = X[2] + X[6], di = X[3] - X[7], p = X[2] - X[6], q = X[3] + X[7];
    if (scale) {
      const double s = *scale;
      h0 *= s; h1 *= s; r2 *= s; i2 *= s; sr *= s; di *= s; p *= s; q *= s;
    }
    const double e[4] = {h0 + r2, h1 - i2, h0 - r2, h1 + i2};
    const double B[4] = {sr + sr, kSqrtTwo * (p - q), -(di + di), -kSqrtTwo * (p + q)};
#pragma GCC unroll 4
    for (int n = 0; n < 4; ++n) {
      x[n] = e[n] + B[n];
      x[n + 4] = e[n] - B[n];
    }
  } else {
    constexpr int H = N / 2;
    double packedEven[H], A[H], B[H];
    packedEven[0] = X[0];
    packedEven[1] = X[1];
#pragma GCC unroll 8
    for (int j = 1; j < N / 4; ++j) { packedEven[2 * j] = X[4 * j]; packedEven[2 * j + 1] = X[4 * j + 1]; }
    RealInverse<H>(packedEven, A, scale);
    const auto bin = [X](int k) { return Cx{X[2 * k], X[2 * k + 1]}; };
    const auto conjBin = [X](int k) { return Cx{X[2 * k], -X[2 * k + 1]}; };
    if constexpr (N == 16) {
      // The odd bins 1, 5, 9, 13 of the full circle through one 4-point inverse, each turned by
      // its m/16 of a turn; the factor 2 of the conjugate half is a doubling formed last.
      Cx y[4];
      OddBinsInverse4(bin(1), bin(5), conjBin(7), conjBin(3), scale, y);
      const Cx w[4] = {y[0], RotateUp32(y[1], 2), Mul(Add(y[2], RotPosI(y[2])), kSqrtHalf),
                       RotateUp32(y[3], 6)};
#pragma GCC unroll 4
      for (int m = 0; m < 4; ++m) {
        B[m] = w[m][0] + w[m][0];
        B[m + 4] = -(w[m][1] + w[m][1]);
      }
    } else {
      // The odd bins by their index mod 8 (1, 9, 17, 25 and 3, 11, 19, 27 of the full circle), two
      // 4-point inverses turned by m/32 and 3m/32 of a turn. Outputs m + 4 and m + 12 take the
      // eighth turns and the factor 2 in one product with sqrt(2).
      Cx g[4], h[4];
      OddBinsInverse4(bin(1), bin(9), conjBin(15), conjBin(7), scale, g);
      OddBinsInverse4(bin(3), bin(11), conjBin(13), conjBin(5), scale, h);
#pragma GCC unroll 4
      for (int m = 0; m < 4; ++m) {
        const Cx p = m == 0 ? g[0] : RotateUp32(g[m], m), q = m == 0 ? h[0] : RotateUp32(h[m], 3 * m);
        const Cx sum = Add(p, q), diff = Sub(p, q);
        B[m] = sum[0] + sum[0];
        B[m + 8] = -(diff[1] + diff[1]);
        B[m + 4] = kSqrtTwo * (diff[0] - sum[1]);
        B[m + 12] = -kSqrtTwo * (diff[0] + sum[1]);
      }
    }
#pragma GCC unroll 16
    for (int n = 0; n < H; ++n) {
      x[n] = A[n] + B[n];
      x[n + H] = A[n] - B[n];
    }
  }
}

template <int N, bool Forward>
KERNEL_INLINE void RealKernel(const double* src, double* dst, const double* scale) {
  double in[N], out[N];
#pragma GCC unroll 32
  for (int n = 0; n < N; ++n) in[n] = src[n];
  if (Forward) RealForward<N>(in, out, scale);
  else RealInverse<N>(in, out, scale);
#pragma GCC unroll 32
  for (int n = 0; n < N; ++n) dst[n] = out[n];
}

}  // namespace

#define SONVEL_FIXED_KERNELS(order)                                                                 \
  void FftFixedRealForward##order(const double* s, double* d) {                                     \
    RealKernel<1 << order, true>(s, d, nullptr);                                                    \
  }                                                                                                  \
  void FftFixedRealScaledForward##order(const double* s, double* d, double k) {                     \
    RealKernel<1 << order, true>(s, d, &k);                                                         \
  }                                                                                                  \
  void FftFixedComplexForward##order(const double* s, double* d) {                                  \
    ComplexKernel<1 << order, true>(s, d, nullptr);                                                 \
  }                                                                                                  \
  void FftFixedComplexScaledForward##order(const double* s, double* d, double k) {                  \
    ComplexKernel<1 << order, true>(s, d, &k);                                                      \
  }

#define SONVEL_FIXED_INVERSE_KERNELS(order)                                                         \
  void FftFixedRealInverse##order(const double* s, double* d) {                                     \
    RealKernel<1 << order, false>(s, d, nullptr);                                                    \
  }                                                                                                  \
  void FftFixedRealScaledInverse##order(const double* s, double* d, double k) {                     \
    RealKernel<1 << order, false>(s, d, &k);                                                         \
  }                                                                                                  \
  void FftFixedComplexInverse##order(const double* s, double* d) {                                  \
    ComplexKernel<1 << order, false>(s, d, nullptr);                                                 \
  }                                                                                                  \
  void FftFixedComplexScaledInverse##order(const double* s, double* d, double k) {                  \
    ComplexKernel<1 << order, false>(s, d, &k);                                                      \
  }

SONVEL_FIXED_KERNELS(0)
SONVEL_FIXED_KERNELS(1)
SONVEL_FIXED_KERNELS(2)
SONVEL_FIXED_KERNELS(3)
SONVEL_FIXED_KERNELS(4)
SONVEL_FIXED_KERNELS(5)
SONVEL_FIXED_INVERSE_KERNELS(2)
SONVEL_FIXED_INVERSE_KERNELS(3)
SONVEL_FIXED_INVERSE_KERNELS(4)
SONVEL_FIXED_INVERSE_KERNELS(5)

}  // namespace sig_generic
