// Generic in-core complex transform: bit reversal through the swap-pair table, then decimation-in-time
// passes (a twiddle-free radix-4 pass, a radix-2 pass for odd orders or a short 16-point stage for even
// orders, then general radix-4 stages). Every operation is one double operation, grouped as written;
// each butterfly reads its four elements before it writes any of them.
#include "siglib/fft/FftGeneric.h"
#include "siglib/fft/FftPair.h"

namespace sig_generic {

namespace {

using namespace fft_pair;

inline void SwapAt(double* a, double* b) {
  const Pair x = Load(a);
  Store(a, Load(b));
  Store(b, x);
}

inline void Put(const double* src, int from, double* dst, int to) { Store(dst + 2 * to, Load(src + 2 * from)); }
inline void PutAt(const double* from, double* to) { Store(to, Load(from)); }

// Radix-4 butterfly on elements p0..p3 with the multiplied inputs A (from p1), P (p2), Q (p3). The
// scaled form multiplies each result by k before storing it, as a separate scaling pass would.
template <bool Forward, bool Scaled = false>
inline void Butterfly(double* p0, double* p1, double* p2, double* p3, Pair A, Pair P, Pair Q, Pair k = Pair{}) {
  const Pair e0 = Load(p0);
  const Pair s0 = e0 + A, d0 = e0 - A;
  const Pair sp = P + Q, r = Turn<Forward>(P - Q);
  if constexpr (Scaled) {
    Store(p0, k * (s0 + sp));
    Store(p2, k * (s0 - sp));
    Store(p1, k * (d0 + r));
    Store(p3, k * (d0 - r));
  } else {
    Store(p0, s0 + sp);
    Store(p2, s0 - sp);
    Store(p1, d0 + r);
    Store(p3, d0 - r);
  }
}

// The twiddle-free butterfly of four consecutive elements.
template <bool Forward, bool Scaled = false>
inline void Butterfly(double* p, int L, Pair k = Pair{}) {
  double* p1 = p + 2 * L;
  double* p2 = p + 4 * L;
  double* p3 = p + 6 * L;
  Butterfly<Forward, Scaled>(p, p1, p2, p3, Load(p1), Load(p2), Load(p3), k);
}

template <bool Forward>
void FirstPass(double* d, int n) {
  for (int g = 0; g < n; g += 4) Butterfly<Forward>(d + 2 * g, 1);
}

// v times W^(n/8) (forward) as the short form ((re + im) c, (im - re) c), W^(3n/8) as
// ((re - im) s, (im + re) s) with s = -sin(pi/4) as stored; the inverse takes the conjugates.
template <bool Forward>
inline Pair EighthTurn(Pair v, Pair c) {
  if constexpr (Forward) return SumMinusI(v) * c;
  else return SumPlusI(v) * c;
}
template <bool Forward>
inline Pair ThreeEighthsTurn(Pair v, Pair s) {
  if constexpr (Forward) return SumPlusI(v) * s;
  else return SumMinusI(v) * s;
}

template <bool Forward>
void Radix2Pass(double* d, int n, double c, double s) {
  for (int g = 0; g < n; g += 8) {
    double* x = d + 2 * g;
    const Pair t1 = EighthTurn<Forward>(Load(x + 10), Splat(c));
    const Pair t3 = ThreeEighthsTurn<Forward>(Load(x + 14), Splat(s));
    const Pair x0 = Load(x), x4 = Load(x + 8);
    Store(x, x0 + x4);
    Store(x + 8, x0 - x4);
    const Pair x1 = Load(x + 2);
    Store(x + 2, x1 + t1);
    Store(x + 10, x1 - t1);
    const Pair x2 = Load(x + 4), x6 = Turn<Forward>(Load(x + 12));
    Store(x + 4, x2 + x6);
    Store(x + 12, x2 - x6);
    const Pair x3 = Load(x + 6);
    Store(x + 6, x3 + t3);
    Store(x + 14, x3 - t3);
  }
}

// The 16-point stage with the table entry of W^(n/16): the twiddles that are eighth turns take the
// short forms with c2 = cos(pi/4) and d2 = -sin(pi/4) as stored. Every group uses the same
// twiddles, so they are spread into lanes once for the stage.
template <bool Forward>
void Stage16(double* d, int n, const double* e) {
  const SpreadTwiddle w1 = Spread<Forward>(e), w3 = Spread<Forward>(e + 4);
  const double vw[2] = {e[5], e[4]};  // W^9 = -W
  const SpreadTwiddle v = Spread<Forward>(vw);
  const Pair c2 = Splat(e[2]), d2 = Splat(e[3]);
  for (int g = 0; g < n; g += 16) {
    double* x = d + 2 * g;
    Butterfly<Forward>(x, 4);
    // j = 1
    Butterfly<Forward>(x + 2, x + 10, x + 18, x + 26, EighthTurn<Forward>(Load(x + 10), c2),
                       Twiddle(Load(x + 18), w1), Twiddle(Load(x + 26), w3));
    // j = 2: the element at j+L is turned by -i (+i inverse) without a product; adding the turned
    // parts gives the bits of x2 +/- x6 formed directly.
    Butterfly<Forward>(x + 4, x + 12, x + 20, x + 28, Turn<Forward>(Load(x + 12)),
                       EighthTurn<Forward>(Load(x + 20), c2), ThreeEighthsTurn<Forward>(Load(x + 28), d2));
    // j = 3
    Butterfly<Forward>(x + 6, x + 14, x + 22, x + 30, ThreeEighthsTurn<Forward>(Load(x + 14), d2),
                       Twiddle(Load(x + 22), w3), Twiddle(Load(x + 30), v));
  }
}

template <bool Forward, bool Scaled = false>
void Radix4Stage(double* d, int n, int G, const double* twiddles, Pair k = Pair{}) {
  const int L = G / 4, step = 6 * (n / G);
  if (n / G >= 4) {
    // Several groups: butterfly j of every group in turn, so that its three twiddles are spread
    // into lanes once for all the groups. The butterflies of a stage are independent of each other.
    for (int g = 0; g < n; g += G) Butterfly<Forward, Scaled>(d + 2 * g, L, k);
    const double* t = twiddles + step;
    for (int j = 1; j < L; ++j, t += step) {
      const SpreadTwiddle w1 = Spread<Forward>(t), w2 = Spread<Forward>(t + 2), w3 = Spread<Forward>(t + 4);
      for (int g = j; g < n; g += G) {
        double* p0 = d + 2 * g;
        double* p1 = p0 + 2 * L;
        double* p2 = p0 + 4 * L;
        double* p3 = p0 + 6 * L;
        Butterfly<Forward, Scaled>(p0, p1, p2, p3, Twiddle(Load(p1), w2), Twiddle(Load(p2), w1),
                                   Twiddle(Load(p3), w3), k);
      }
    }
    return;
  }
  for (int g = 0; g < n; g += G) {
    double* x = d + 2 * g;
    Butterfly<Forward, Scaled>(x, L, k);
    const double* t = twiddles + step;
    for (int j = 1; j < L; ++j, t += step) {
      double* p0 = x + 2 * j;
      double* p1 = p0 + 2 * L;
      double* p2 = p0 + 4 * L;
      double* p3 = p0 + 6 * L;
      Butterfly<Forward, Scaled>(p0, p1, p2, p3, Twiddle<Forward>(Load(p1), t + 2),
                                 Twiddle<Forward>(Load(p2), t), Twiddle<Forward>(Load(p3), t + 4), k);
    }
  }
}

// With a scale k the outputs are multiplied by k: in the last stage when that is a radix-4 stage
// (saving a pass over the data), otherwise by a scaling pass after the last stage.
template <bool Forward>
void Passes(double* d, int n, const double* twiddles, double k = 1.0) {
  const bool scaled = k != 1.0;
  if (n < 4) {
    if (scaled) VecScaleDoubles(k, d, 2 * n);
    return;
  }
  FirstPass<Forward>(d, n);
  int f = 0;
  while ((1 << f) < n) ++f;
  int G;
  if (f & 1) {
    const double* e = twiddles + 6 * (n / 8);
    if (n >= 8) Radix2Pass<Forward>(d, n, e[0], e[1]);
    G = 32;
  } else {
    if (n >= 16) Stage16<Forward>(d, n, twiddles + 6 * (n / 16));
    G = 64;
  }
  // Radix-4 stages up to the whole length, whatever the order: no stage is ever left out.
  for (; G < n; G *= 4) Radix4Stage<Forward>(d, n, G, twiddles);
  if (G > n) {
    if (scaled) VecScaleDoubles(k, d, 2 * n);
  } else if (scaled && k != 0.0) {
    Radix4Stage<Forward, true>(d, n, G, twiddles, Splat(k));
  } else {
    Radix4Stage<Forward>(d, n, G, twiddles);
    if (scaled) VecScaleDoubles(k, d, 2 * n);
  }
}

}  // namespace

// A table value v = 4k names element a = v/2, whose first double is data[v]; element H + a begins
// n doubles further on.
void FftBitReverseInPlace(double* data, int n, const int32_t* swapPairs) {
  if (n < 4) return;
  const int32_t* t = swapPairs;
  for (; *t != 0; t += 2) {
    double* a = data + t[0];
    double* b = data + t[1];
    SwapAt(a, b);
    SwapAt(a + 2, b + n);
    SwapAt(a + n, b + 2);
    SwapAt(a + n + 2, b + n + 2);
  }
  SwapAt(data + 2, data + n);  // self-reversed index 0
  for (++t; *t != 0; ++t) {
    double* a = data + *t;
    SwapAt(a + 2, a + n);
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
  const int32_t* t = swapPairs;
  for (; *t != 0; t += 2) {
    const int a = t[0], b = t[1];  // the first doubles of elements t[0]/2 and t[1]/2
    PutAt(src + a, dst + b);
    PutAt(src + n + a, dst + b + 2);
    PutAt(src + b, dst + a);
    PutAt(src + n + b, dst + a + 2);
    PutAt(src + a + 2, dst + n + b);
    PutAt(src + n + a + 2, dst + n + b + 2);
    PutAt(src + b + 2, dst + n + a);
    PutAt(src + n + b + 2, dst + n + a + 2);
  }
  for (int a = 0;;) {
    PutAt(src + a, dst + a);
    PutAt(src + n + a, dst + a + 2);
    PutAt(src + a + 2, dst + n + a);
    PutAt(src + n + a + 2, dst + n + a + 2);
    ++t;
    if (*t == 0) break;
    a = *t;
  }
}

void FftComplexForwardPasses(double* data, int n, const double* twiddles) {
  Passes<true>(data, n, twiddles);
}

void FftComplexInversePasses(double* data, int n, const double* twiddles) {
  Passes<false>(data, n, twiddles);
}

void FftComplexForwardPassesScaled(double* data, int n, const double* twiddles, double k) {
  Passes<true>(data, n, twiddles, k);
}

void FftComplexInversePassesScaled(double* data, int n, const double* twiddles, double k) {
  Passes<false>(data, n, twiddles, k);
}

}  // namespace sig_generic
