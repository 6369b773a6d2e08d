// Generic in-core complex transform: bit reversal through the swap-pair table, then decimation-in-time
// passes (a twiddle-free radix-4 pass, a radix-2 pass for odd orders or a short 16-point stage for even
// orders, then general radix-4 stages). Every operation is one double operation, grouped as written;
// each butterfly reads its four elements before it writes any of them.
#include "siglib/fft/FftGeneric.h"

namespace sig_generic {

namespace {

inline void Swap(double* data, int a, int b) {
  const double re = data[2 * a], im = data[2 * a + 1];
  data[2 * a] = data[2 * b];
  data[2 * a + 1] = data[2 * b + 1];
  data[2 * b] = re;
  data[2 * b + 1] = im;
}

inline void Put(const double* src, int from, double* dst, int to) {
  dst[2 * to] = src[2 * from];
  dst[2 * to + 1] = src[2 * from + 1];
}

// Radix-4 butterfly on elements p0..p3 with the multiplied inputs A (from p1), P (p2), Q (p3).
template <bool Forward>
inline void Butterfly(double* p0, double* p1, double* p2, double* p3, double Ar, double Ai, double Pr,
                      double Pi, double Qr, double Qi) {
  const double e0r = p0[0], e0i = p0[1];
  const double s0r = e0r + Ar, s0i = e0i + Ai, d0r = e0r - Ar, d0i = e0i - Ai;
  const double spr = Pr + Qr, spi = Pi + Qi, dpr = Pr - Qr, dpi = Pi - Qi;
  p0[0] = s0r + spr;
  p0[1] = s0i + spi;
  p2[0] = s0r - spr;
  p2[1] = s0i - spi;
  if (Forward) {
    p1[0] = d0r + dpi;
    p1[1] = d0i - dpr;
    p3[0] = d0r - dpi;
    p3[1] = d0i + dpr;
  } else {
    p1[0] = d0r - dpi;
    p1[1] = d0i + dpr;
    p3[0] = d0r + dpi;
    p3[1] = d0i - dpr;
  }
}

// Product with a table twiddle (forward) or with its conjugate (inverse).
template <bool Forward>
inline void Twiddle(const double* x, const double* w, double& re, double& im) {
  if (Forward) {
    re = x[0] * w[0] - x[1] * w[1];
    im = x[1] * w[0] + x[0] * w[1];
  } else {
    re = x[0] * w[0] + x[1] * w[1];
    im = x[1] * w[0] - x[0] * w[1];
  }
}

template <bool Forward>
void FirstPass(double* d, int n) {
  for (int g = 0; g < n; g += 4) {
    double* p = d + 2 * g;
    Butterfly<Forward>(p, p + 2, p + 4, p + 6, p[2], p[3], p[4], p[5], p[6], p[7]);
  }
}

template <bool Forward>
void Radix2Pass(double* d, int n, double c, double s) {
  for (int g = 0; g < n; g += 8) {
    double* x = d + 2 * g;
    double t1r, t1i, t3r, t3i;
    if (Forward) {
      t1r = (x[10] + x[11]) * c;
      t1i = (x[11] - x[10]) * c;
      t3r = (x[14] - x[15]) * s;
      t3i = (x[14] + x[15]) * s;
    } else {
      t1r = (x[10] - x[11]) * c;
      t1i = (x[11] + x[10]) * c;
      t3r = (x[14] + x[15]) * s;
      t3i = (x[15] - x[14]) * s;
    }
    const double x0r = x[0], x0i = x[1], x4r = x[8], x4i = x[9];
    x[0] = x0r + x4r;
    x[1] = x0i + x4i;
    x[8] = x0r - x4r;
    x[9] = x0i - x4i;
    const double x1r = x[2], x1i = x[3];
    x[2] = x1r + t1r;
    x[3] = x1i + t1i;
    x[10] = x1r - t1r;
    x[11] = x1i - t1i;
    const double x2r = x[4], x2i = x[5], x6r = x[12], x6i = x[13];
    if (Forward) {
      x[4] = x2r + x6i;
      x[5] = x2i - x6r;
      x[12] = x2r - x6i;
      x[13] = x2i + x6r;
    } else {
      x[4] = x2r - x6i;
      x[5] = x2i + x6r;
      x[12] = x2r + x6i;
      x[13] = x2i - x6r;
    }
    const double x3r = x[6], x3i = x[7];
    x[6] = x3r + t3r;
    x[7] = x3i + t3i;
    x[14] = x3r - t3r;
    x[15] = x3i - t3i;
  }
}

// The 16-point stage with the table entry of W^(n/16): the twiddles that are eighth turns take the
// short forms with c2 = cos(pi/4) and d2 = -sin(pi/4) as stored.
template <bool Forward>
void Stage16(double* d, int n, const double* e) {
  const double* w1 = e;
  const double* w3 = e + 4;
  const double c2 = e[2], d2 = e[3];
  const double v[2] = {w3[1], w3[0]};  // W^9 = -W
  for (int g = 0; g < n; g += 16) {
    double* x = d + 2 * g;
    Butterfly<Forward>(x, x + 8, x + 16, x + 24, x[8], x[9], x[16], x[17], x[24], x[25]);
    double Ar, Ai, Pr, Pi, Qr, Qi;
    // j = 1
    if (Forward) {
      Ar = (x[10] + x[11]) * c2;
      Ai = (x[11] - x[10]) * c2;
    } else {
      Ar = (x[10] - x[11]) * c2;
      Ai = (x[11] + x[10]) * c2;
    }
    Twiddle<Forward>(x + 18, w1, Pr, Pi);
    Twiddle<Forward>(x + 26, w3, Qr, Qi);
    Butterfly<Forward>(x + 2, x + 10, x + 18, x + 26, Ar, Ai, Pr, Pi, Qr, Qi);
    // j = 2: the element at j+L is turned by -i (+i inverse) without a product.
    if (Forward) {
      Pr = (x[20] + x[21]) * c2;
      Pi = (x[21] - x[20]) * c2;
      Qr = (x[28] - x[29]) * d2;
      Qi = (x[28] + x[29]) * d2;
    } else {
      Pr = (x[20] - x[21]) * c2;
      Pi = (x[20] + x[21]) * c2;
      Qr = (x[28] + x[29]) * d2;
      Qi = (x[29] - x[28]) * d2;
    }
    {
      // Sums with A formed as x2 +/- x6 parts directly (A is an exact rotation).
      double* p0 = x + 4;
      const double e0r = p0[0], e0i = p0[1];
      double s0r, s0i, d0r, d0i;
      if (Forward) {
        s0r = e0r + x[13];
        s0i = e0i - x[12];
        d0r = e0r - x[13];
        d0i = e0i + x[12];
      } else {
        s0r = e0r - x[13];
        s0i = e0i + x[12];
        d0r = e0r + x[13];
        d0i = e0i - x[12];
      }
      const double spr = Pr + Qr, spi = Pi + Qi, dpr = Pr - Qr, dpi = Pi - Qi;
      x[4] = s0r + spr;
      x[5] = s0i + spi;
      x[20] = s0r - spr;
      x[21] = s0i - spi;
      if (Forward) {
        x[12] = d0r + dpi;
        x[13] = d0i - dpr;
        x[28] = d0r - dpi;
        x[29] = d0i + dpr;
      } else {
        x[12] = d0r - dpi;
        x[13] = d0i + dpr;
        x[28] = d0r + dpi;
        x[29] = d0i - dpr;
      }
    }
    // j = 3
    if (Forward) {
      Ar = (x[14] - x[15]) * d2;
      Ai = (x[14] + x[15]) * d2;
    } else {
      Ar = (x[14] + x[15]) * d2;
      Ai = (x[15] - x[14]) * d2;
    }
    Twiddle<Forward>(x + 22, w3, Pr, Pi);
    Twiddle<Forward>(x + 30, v, Qr, Qi);
    Butterfly<Forward>(x + 6, x + 14, x + 22, x + 30, Ar, Ai, Pr, Pi, Qr, Qi);
  }
}

template <bool Forward>
void Radix4Stage(double* d, int n, int G, const double* twiddles) {
  const int L = G / 4, step = 6 * (n / G);
  for (int g = 0; g < n; g += G) {
    double* x = d + 2 * g;
    Butterfly<Forward>(x, x + 2 * L, x + 4 * L, x + 6 * L, x[2 * L], x[2 * L + 1], x[4 * L],
                       x[4 * L + 1], x[6 * L], x[6 * L + 1]);
    const double* t = twiddles + step;
    for (int j = 1; j < L; ++j, t += step) {
      double* p0 = x + 2 * j;
      double* p1 = p0 + 2 * L;
      double* p2 = p0 + 4 * L;
      double* p3 = p0 + 6 * L;
      double Ar, Ai, Pr, Pi, Qr, Qi;
      Twiddle<Forward>(p1, t + 2, Ar, Ai);
      Twiddle<Forward>(p2, t, Pr, Pi);
      Twiddle<Forward>(p3, t + 4, Qr, Qi);
      Butterfly<Forward>(p0, p1, p2, p3, Ar, Ai, Pr, Pi, Qr, Qi);
    }
  }
}

template <bool Forward>
void Passes(double* d, int n, const double* twiddles) {
  if (n < 4) return;
  FirstPass<Forward>(d, n);
  int f = 0;
  while ((1 << f) < n) ++f;
  int G;
  if (f & 1) {
    if (n < 8) return;
    const double* e = twiddles + 6 * (n / 8);
    Radix2Pass<Forward>(d, n, e[0], e[1]);
    G = 32;
  } else {
    if (n < 16) return;
    Stage16<Forward>(d, n, twiddles + 6 * (n / 16));
    G = 64;
  }
  // Radix-4 stages up to the whole length, whatever the order: no stage is ever left out.
  for (; G <= n; G *= 4) Radix4Stage<Forward>(d, n, G, twiddles);
}

}  // namespace

void FftBitReverseInPlace(double* data, int n, const int32_t* swapPairs) {
  if (n < 4) return;
  const int H = n / 2;
  const int32_t* t = swapPairs;
  for (; *t != 0; t += 2) {
    const int a = t[0] / 2, b = t[1] / 2;
    Swap(data, a, b);
    Swap(data, a + 1, H + b);
    Swap(data, H + a, b + 1);
    Swap(data, H + a + 1, H + b + 1);
  }
  Swap(data, 1, H);  // self-reversed index 0
  for (++t; *t != 0; ++t) {
    const int a = *t / 2;
    Swap(data, a + 1, H + a);
  }
}

void FftBitReverseCopy(const double* src, double* dst, int n, const int32_t* swapPairs) {
  if (n < 8) {
    Put(src, 0, dst, 0);
    Put(src, n - 1, dst, n - 1);
    if (n > 2) {
      Put(src, 2, dst, 1);
      Put(src, 1, dst, 2);
    }
    return;
  }
  const int H = n / 2;
  const int32_t* t = swapPairs;
  for (; *t != 0; t += 2) {
    const int a = t[0] / 2, b = t[1] / 2;
    Put(src, a, dst, b);
    Put(src, H + a, dst, b + 1);
    Put(src, b, dst, a);
    Put(src, H + b, dst, a + 1);
    Put(src, a + 1, dst, H + b);
    Put(src, H + a + 1, dst, H + b + 1);
    Put(src, b + 1, dst, H + a);
    Put(src, H + b + 1, dst, H + a + 1);
  }
  for (int a = 0;;) {
    Put(src, a, dst, a);
    Put(src, H + a, dst, a + 1);
    Put(src, a + 1, dst, H + a);
    Put(src, H + a + 1, dst, H + a + 1);
    ++t;
    if (*t == 0) break;
    a = *t / 2;
  }
}

void FftComplexForwardPasses(double* data, int n, const double* twiddles) {
  Passes<true>(data, n, twiddles);
}

void FftComplexInversePasses(double* data, int n, const double* twiddles) {
  Passes<false>(data, n, twiddles);
}

}  // namespace sig_generic
