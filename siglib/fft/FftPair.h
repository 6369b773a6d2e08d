// One complex value (re, im) held in a two-lane double vector, for the generic build's hot loops.
//
// Every lane operation is the same single IEEE double operation the scalar form would do on that
// component, so results are bit-identical to the scalar code: a - b is written as a + (-b) (equal by
// definition), negation is a sign-bit flip, and sums and products are commutative. The pair only lets
// the compiler issue one packed instruction for the real and imaginary parts together.
#pragma once
#include <cstdint>
#include <cstring>

namespace sig_generic {
namespace fft_pair {

typedef double Pair __attribute__((vector_size(16)));
typedef int64_t PairBits __attribute__((vector_size(16)));

// The arrays hold doubles with only a double's alignment, so loads and stores are unaligned.
inline Pair Load(const double* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store(double* p, Pair v) { std::memcpy(p, &v, sizeof v); }
inline Pair Splat(double x) { return Pair{x, x}; }

inline Pair Swap(Pair v) { return __builtin_shuffle(v, PairBits{1, 0}); }
// (a.re, b.re) and (a.im, b.im)
inline Pair Lows(Pair a, Pair b) { return __builtin_shuffle(a, b, PairBits{0, 2}); }
inline Pair Highs(Pair a, Pair b) { return __builtin_shuffle(a, b, PairBits{1, 3}); }
// (a.re, b.im)
inline Pair LowHigh(Pair a, Pair b) { return __builtin_shuffle(a, b, PairBits{0, 3}); }
inline Pair NegateRe(Pair v) { return Pair(PairBits(v) ^ PairBits{INT64_MIN, 0}); }
inline Pair NegateIm(Pair v) { return Pair(PairBits(v) ^ PairBits{0, INT64_MIN}); }

// v times -i: (im, -re); v times +i: (-im, re).
inline Pair TimesMinusI(Pair v) { return NegateIm(Swap(v)); }
inline Pair TimesPlusI(Pair v) { return NegateRe(Swap(v)); }
// The quarter turn of a transform direction: -i forward, +i inverse.
template <bool Forward>
inline Pair Turn(Pair v) {
  if constexpr (Forward) return TimesMinusI(v);
  else return TimesPlusI(v);
}

// (re + im, im - re) and (re - im, im + re): v times (1 - i) and (1 + i), before the scale.
inline Pair SumMinusI(Pair v) { return v + TimesMinusI(v); }
inline Pair SumPlusI(Pair v) { return v + TimesPlusI(v); }

// x times the table twiddle w = (c, s) forward, (x.re*c - x.im*s, x.im*c + x.re*s), or times its
// conjugate inverse, (x.re*c + x.im*s, x.im*c - x.re*s).
template <bool Forward>
inline Pair Twiddle(Pair x, const double* w) {
  const Pair a = x * Splat(w[0]);
  const Pair b = Swap(x) * Splat(w[1]);
  if constexpr (Forward) return a + NegateRe(b);
  else return a + NegateIm(b);
}

// A table twiddle w = (c, s) spread into lanes for repeated use: (c, c) and the sine with the
// sign of its product, (-s, s) forward and (s, -s) inverse. Twiddle(x, spread) then gives the
// bits of Twiddle<Forward>(x, w): -s * x.im is -(s * x.im) exactly.
struct SpreadTwiddle {
  Pair cos;
  Pair sin;
};
template <bool Forward>
inline SpreadTwiddle Spread(const double* w) {
  if constexpr (Forward) return {Splat(w[0]), Pair{-w[1], w[1]}};
  else return {Splat(w[0]), Pair{w[1], -w[1]}};
}
inline Pair Twiddle(Pair x, SpreadTwiddle w) { return x * w.cos + Swap(x) * w.sin; }

}  // namespace fft_pair
}  // namespace sig_generic
