// The window kernels of builds 1 to 5, in place and out of place, on real and complex data, at
// both alignments, against the window formulas in long double: the routines call only the real
// in-place ones, the rest must weight alike.
#include "tests/siglib/core/SigTestSupport.h"
#include "tests/siglib/fir/FirTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using sigtest::PlacedBuffer;
// Long double pi keeps the reference weights free of double rounding wherever long double is wider
// than double.
constexpr long double kPiL = 3.141592653589793238462643383279502884L;

// A kernel as (src, dst, n, complex): it weights n elements of src into dst.
struct WindowKernel {
  std::string name;
  bool complex;
  bool copy;  // out of place; the in-place kernels are called with src = dst
  // The expected weight of element k of n. Both parts of a complex element share it, so k counts
  // elements, not doubles.
  std::function<long double(int n, int k)> weight;
  // Derives the cosine or step constants from n on each call, so one entry serves every tested
  // length.
  std::function<void(const double* src, double* dst, int n)> run;
};

// Needs n of at least 2, since n - 1 divides. For n = 5 the cosines are 1, 0, -1, 0, 1, so the
// weights are a - b, a, a + b, a, a - b.
long double RaisedCosine(long double a, long double b, int n, int k) { return a - b * std::cos(2 * kPiL * k / (n - 1)); }
// The integer (n - 1) / 2 splits the rise from the fall: n = 5 gives 0, 0.5, 1, 0.5, 0, and n = 4
// gives 0, 2/3, 2/3, 0.
long double Bartlett(int n, int k) { return 2.0L * (k <= (n - 1) / 2 ? k : n - 1 - k) / (n - 1); }
// The constant term balances the two cosines: for any alpha the ends come to 0 and the middle of
// an odd length to 1. With alpha = -0.2, n = 5, k = 1 the terms are 0.4 - 0 - 0.1 = 0.3.
long double Blackman(double alpha, int n, int k) {
  const long double th = 2 * kPiL / (n - 1);
  return (alpha + 1.0L) / 2 - 0.5L * std::cos(k * th) - alpha / 2.0L * std::cos(2 * k * th);
}

// Front and back of n elements of the given width (1 real, 2 complex).
double* Back(double* p, int n, int width) { return p + width * (n - 1); }
// Overload for the sources of the copy kernels. At width 2 it points at the real part of the last
// element: n = 5 gives p + 8, not p + 9.
const double* Back(const double* p, int n, int width) { return p + width * (n - 1); }

// The kernels of one build, Ns its adapter (below).
template <typename Ns>
std::vector<WindowKernel> KernelsOf() {
  // Ns must offer a nested Kernels struct, for the kernels whose arguments agree between builds,
  // and four RaisedCosine functions that hide where they differ.
  std::vector<WindowKernel> out;
  struct RaisedCosineSet {
    const char* name;
    bool hamming;
    long double a, b;
  };
  for (const RaisedCosineSet rc : {RaisedCosineSet{"Hamming", true, 0.54L, 0.46L}, RaisedCosineSet{"Hann", false, 0.5L, 0.5L}}) {
    const bool hamming = rc.hamming;
    // The cosine coefficient in double, as the kernels take it; the long double rc.b serves only
    // the reference.
    const double B = static_cast<double>(rc.b);
    // Captures rc by value because the closure is stored in out and outlives this turn of the
    // loop.
    auto weight = [rc](int n, int k) { return RaisedCosine(rc.a, rc.b, n, k); };
    // With t = 2 pi / (n - 1), these are the constants of the recurrences cos((k + 1)t) = 2 cos(t)
    // cos(kt) - cos((k - 1)t) and, two elements at a time, the same with 2 cos(2t). scaled is the
    // cosine term of element 1. For n = 5, t is a quarter turn, so twoCos and scaled are about 0
    // and twoCos2 is -2.
    auto args = [B](int n, double& twoCos, double& scaled, double& twoCos2) {
      const double cw = std::cos(6.283185307179586 / (n - 1));
      twoCos = 2.0 * cw;
      scaled = B * cw;
      twoCos2 = 2.0 * std::cos(12.566370614359172 / (n - 1));
    };
    // The source goes unused, so the caller must put the samples in d first. The count is in
    // pairs: n = 5 passes 2, and the middle element belongs to neither.
    out.push_back({std::string(rc.name) + " in place", false, false, weight, [=](const double*, double* d, int n) {
                     double c, s, c2;
                     args(n, c, s, c2);
                     Ns::RaisedCosine(hamming, d, Back(d, n, 1), n / 2, c, s, c2);
                   }});
    // Passes the full n, not n / 2, because a copy must also carry an odd middle element across to
    // the destination.
    out.push_back({std::string(rc.name) + " copy", false, true, weight, [=](const double* src, double* d, int n) {
                     double c, s, c2;
                     args(n, c, s, c2);
                     Ns::RaisedCosineCopy(hamming, src, Back(src, n, 1), d, Back(d, n, 1), n, c, s, c2);
                   }});
    // The pair count is still in elements, though each is two doubles wide; only Back needs the
    // width. The complex adapters take no two-step constant.
    out.push_back({std::string(rc.name) + " complex", true, false, weight, [=](const double*, double* d, int n) {
                     double c, s, c2;
                     args(n, c, s, c2);
                     Ns::RaisedCosineComplex(hamming, d, Back(d, n, 2), n / 2, c, s);
                   }});
    out.push_back({std::string(rc.name) + " complex copy", true, true, weight, [=](const double* src, double* d, int n) {
                     double c, s, c2;
                     args(n, c, s, c2);
                     Ns::RaisedCosineComplexCopy(hamming, src, Back(src, n, 2), d, Back(d, n, 2), n, c, s);
                   }});
  }
  // The rise of the triangle per element: n = 5 gives 0.5, hence weights 0 and 0.5 before the
  // middle.
  auto step = [](int n) { return 2.0 / (n - 1); };
  // Bartlett calls go straight to Ns::Kernels, since one argument list fits every build here.
  out.push_back({"Bartlett in place", false, false, Bartlett,
                 [=](const double*, double* d, int n) { Ns::Kernels::WindowBartlettKernel(d, Back(d, n, 1), n / 2, step(n)); }});
  out.push_back({"Bartlett copy", false, true, Bartlett, [=](const double* src, double* d, int n) {
                   Ns::Kernels::WindowBartlettCopyKernel(src, Back(src, n, 1), d, Back(d, n, 1), n, step(n));
                 }});
  out.push_back({"Bartlett complex", true, false, Bartlett, [=](const double*, double* d, int n) {
                   Ns::Kernels::WindowBartlettComplexKernel(d, Back(d, n, 2), n / 2, step(n));
                 }});
  out.push_back({"Bartlett complex copy", true, true, Bartlett, [=](const double* src, double* d, int n) {
                   Ns::Kernels::WindowBartlettComplexCopyKernel(src, Back(src, n, 2), d, Back(d, n, 2), n, step(n));
                 }});
  const double alpha = -0.2;
  // Binds alpha so that the formula fits the (n, k) signature of weight.
  auto blackman = [alpha](int n, int k) { return Blackman(alpha, n, k); };
  // Of the cosine constants, 0.5 * cw is the first cosine term at element 1. The double-angle term
  // needs no start value of its own, since cos(2x) = 2 cos(x)^2 - 1.
  out.push_back({"Blackman copy", false, true, blackman, [=](const double* src, double* d, int n) {
                   const double cw = std::cos(6.283185307179586 / (n - 1));
                   Ns::Kernels::WindowBlackmanKernel(src, Back(src, n, 1), d, Back(d, n, 1), n, alpha, 0.5 * cw, 2.0 * cw,
                                                     2.0 * std::cos(12.566370614359172 / (n - 1)));
                 }});
  // Takes the same constants as the real form, less the final two-step one.
  out.push_back({"Blackman complex copy", true, true, blackman, [=](const double* src, double* d, int n) {
                   const double cw = std::cos(6.283185307179586 / (n - 1));
                   Ns::Kernels::WindowBlackmanComplexKernel(src, Back(src, n, 2), d, Back(d, n, 2), n, alpha, 0.5 * cw,
                                                            2.0 * cw);
                 }});
  return out;
}

// Each build's kernels behind one argument list: the two-lane Hamming and Hann argument lists of
// builds 1 and 3 to 5 (lanes), or build 2's.
#define RAISED_COSINE_ADAPTER(Adapter, ns, lanes)                                                 \
  struct Adapter {                                                                                 \
    struct Kernels {                                                                               \
      static constexpr auto WindowBartlettKernel = &ns::WindowBartlettKernel;                      \
      static constexpr auto WindowBartlettCopyKernel = &ns::WindowBartlettCopyKernel;              \
      static constexpr auto WindowBartlettComplexKernel = &ns::WindowBartlettComplexKernel;        \
      static constexpr auto WindowBartlettComplexCopyKernel = &ns::WindowBartlettComplexCopyKernel; \
      static constexpr auto WindowBlackmanKernel = &ns::WindowBlackmanKernel;                      \
      static constexpr auto WindowBlackmanComplexKernel = &ns::WindowBlackmanComplexKernel;        \
    };                                                                                             \
    static void RaisedCosine(bool hamming, double* f, double* b, int p, double c, double s, double c2) { \
      if (lanes) {                                                                                 \
        LANES_ONLY((hamming ? ns::WindowHammingKernel : ns::WindowHannKernel)(f, b, p, c2, s, c));  \
      } else {                                                                                     \
        SCALAR_ONLY((hamming ? ns::WindowHammingKernel : ns::WindowHannKernel)(f, b, p, c, s));    \
      }                                                                                            \
    }                                                                                              \
    static void RaisedCosineCopy(bool hamming, const double* sf, const double* sb, double* f, double* b, int n, \
                                 double c, double s, double c2) {                                  \
      if (lanes) {                                                                                 \
        LANES_ONLY((hamming ? ns::WindowHammingCopyKernel : ns::WindowHannCopyKernel)(sf, sb, f, b, n, c2, s, c)); \
      } else {                                                                                     \
        SCALAR_ONLY((hamming ? ns::WindowHammingCopyKernel : ns::WindowHannCopyKernel)(sf, sb, f, b, n, c, s)); \
      }                                                                                            \
    }                                                                                              \
    static void RaisedCosineComplex(bool hamming, double* f, double* b, int p, double c, double s) { \
      (hamming ? ns::WindowHammingComplexKernel : ns::WindowHannComplexKernel)(f, b, p, c, s);      \
    }                                                                                              \
    static void RaisedCosineComplexCopy(bool hamming, const double* sf, const double* sb, double* f, double* b, \
                                        int n, double c, double s) {                               \
      if (lanes) {                                                                                 \
        LANES_ONLY((hamming ? ns::WindowHammingComplexCopyKernel : ns::WindowHannComplexCopyKernel)(sf, sb, f, b, n, s, c)); \
      } else {                                                                                     \
        SCALAR_ONLY((hamming ? ns::WindowHammingComplexCopyKernel : ns::WindowHannComplexCopyKernel)(sf, sb, f, b, n, c, s)); \
      }                                                                                            \
    }                                                                                              \
  };

// The adapters are not templates, so even the branch that lanes rules out must compile, and there
// the argument count or order would be wrong. These macros erase that branch's call. They are
// expanded where an adapter is instantiated, so the definitions in force at that point count, not
// those at the adapter macro.
#define LANES_ONLY(x) x
#define SCALAR_ONLY(x)
// The last argument must agree with the macros now in force: true with LANES_ONLY kept, false with
// SCALAR_ONLY kept. A mismatch would still compile but choose the emptied branch, so no kernel
// would run.
RAISED_COSINE_ADAPTER(Sse2Kernels, sig_sse2, true)
RAISED_COSINE_ADAPTER(Ssse3Kernels, sig_ssse3, true)
#undef LANES_ONLY
#undef SCALAR_ONLY
#define LANES_ONLY(x)
#define SCALAR_ONLY(x) x
RAISED_COSINE_ADAPTER(Sse3Kernels, sig_sse3, false)
#undef LANES_ONLY
#undef SCALAR_ONLY

struct BuildKernels {
  const char* name;
  // A plain function pointer, so the closures are built only when a test asks for them.
  std::vector<WindowKernel> (*kernels)();
};
// googletest finds this by argument-dependent lookup and prints the build's name for the parameter
// instead of its bytes.
void PrintTo(const BuildKernels& b, std::ostream* os) { *os << b.name; }
const BuildKernels kBuilds[] = {{"sig_sse2", &KernelsOf<Sse2Kernels>},
                                {"sig_sse3", &KernelsOf<Sse3Kernels>},
                                {"sig_ssse3", &KernelsOf<Ssse3Kernels>}};

class WindowKernels : public testing::TestWithParam<BuildKernels> {};

// Each output is checked twice: within a tolerance against the formula, then exactly against the
// output at the other alignment.
TEST_P(WindowKernels, WeightEveryKernelAlikeAtBothAlignments) {
  for (const WindowKernel& kernel : GetParam().kernels()) {
    // 2 to 5: a lone pair, one two-lane pass and the odd middles; 1025 and 1026 the two Blackman
    // paths.
    for (int n : {2, 3, 4, 5, 6, 7, 9, 64, 65, 1025, 1026}) {
      const int width = kernel.complex ? 2 : 1;
      // Declared outside the alignment loop so that the output at offset 0 survives to be compared
      // at offset 8.
      std::vector<double> first;
      // Offset 0 has to come first, as it fills the reference that offset 8 is held to.
      for (size_t at : {0, 8}) {
        SCOPED_TRACE(testing::Message() << kernel.name << " n " << n << " at " << at);
        PlacedBuffer src(at, 8 * width * n), dst(at, 8 * width * n);
        double* s = src.as<double>();
        double* d = dst.as<double>();
        for (int i = 0; i < width * n; ++i) s[i] = 1.0 + (i % width);  // (1, 2) for complex data
        // At an even length this is an ordinary element and is weighted: n = 4 puts it at element
        // 2. In complex data only the real part changes, so n = 5 sets s[4] and leaves s[5] at 2.
        s[width * (n / 2)] = 3.5;  // the middle of an odd length, copied unweighted
        // Taken before the run, because the expected values and the check for an untouched source
        // both need the original samples.
        const std::vector<double> before(s, s + width * n);
        // In-place kernels read their input from d. For copy kernels d is left without the
        // samples, so an element they fail to write is not mistaken for a copied one.
        if (!kernel.copy) std::copy(before.begin(), before.end(), d);
        kernel.run(s, d, n);
        if (kernel.copy) {
          for (int i = 0; i < width * n; ++i) ASSERT_EQ(s[i], before[i]) << "source changed at " << i;
        }
        // Rounding errors in a cosine recurrence can build up about as the square of the length,
        // so the bound does too: about 1e-13 at n = 2 and 1.05e-10 at n = 1026. It is scaled by
        // the sample below, which works because all samples are positive.
        const double tol = 1e-13 + 1e-16 * n * n;
        for (int k = 0; k < n; ++k) {
          for (int part = 0; part < width; ++part) {
            const int i = width * k + part;
            // Only odd lengths have a middle: n = 5 exempts k = 2, while n = 4 exempts nothing.
            const bool middle = (n & 1) && k == n / 2;
            const long double want = middle ? before[i] : kernel.weight(n, k) * before[i];
            ASSERT_NEAR(d[i], static_cast<double>(want), tol * before[i]) << "element " << k << " part " << part;
          }
        }
        if (at == 0) {
          first.assign(d, d + width * n);
        } else {
          // Exact equality, far stricter than the tolerance: a kernel may handle an unaligned
          // start differently only if every weight still rounds the same.
          for (int i = 0; i < width * n; ++i) ASSERT_EQ(d[i], first[i]) << "alignment changed element " << i;
        }
      }
    }
  }
}

// A plain TEST under its own suite name, because googletest does not let one suite mix fixture
// classes.
TEST(WindowKernelsFirstWeight, ScalarHammingHoldsTheConstantTheTwoLaneKernelsForm) {
  // The outermost Hamming weight: build 2's one-weight-a-step kernels hold 0.08 as written, the
  // two-lane builds form 0.54 - 0.46 (0.0800000000000000155); Hann's is 0 in both.
  const double twoCos = 2.0 * std::cos(6.283185307179586 / 4), scaled = 0.46 * 0.5 * twoCos;
  const double formed = 0.54 - 0.46;
  // Guards the test itself: if the two values were the same double, the cases below could not tell
  // the kernels apart.
  ASSERT_NE(formed, 0.08);
  struct Case {
    const char* name;
    double want;
    // The closures hold twoCos and scaled by reference, which is sound because both outlive the
    // table.
    std::function<void(double* d)> run;  // 5 real or complex elements of 1.0
  };
  // The copy kernels get d as source and destination alike, so one array serves every case. The
  // last element is d + 4 for real data and d + 8 for complex. The ssse3 copy takes scaled before
  // twoCos, the reverse of the sse3 ones.
  const Case cases[] = {
      {"sse3 in place", 0.08, [&](double* d) { sig_sse3::WindowHammingKernel(d, d + 4, 2, twoCos, scaled); }},
      {"sse3 copy", 0.08, [&](double* d) { sig_sse3::WindowHammingCopyKernel(d, d + 4, d, d + 4, 5, twoCos, scaled); }},
      {"sse3 complex", 0.08, [&](double* d) { sig_sse3::WindowHammingComplexKernel(d, d + 8, 2, twoCos, scaled); }},
      {"sse3 complex copy", 0.08,
       [&](double* d) { sig_sse3::WindowHammingComplexCopyKernel(d, d + 8, d, d + 8, 5, twoCos, scaled); }},
      {"sse2 complex", formed, [&](double* d) { sig_sse2::WindowHammingComplexKernel(d, d + 8, 2, twoCos, scaled); }},
      {"ssse3 complex copy", formed,
       [&](double* d) { sig_ssse3::WindowHammingComplexCopyKernel(d, d + 8, d, d + 8, 5, scaled, twoCos); }},
      {"sse3 Hann complex", 0.0, [&](double* d) { sig_sse3::WindowHannComplexKernel(d, d + 8, 2, twoCos, 0.5 * 0.5 * twoCos); }},
  };
  for (const Case& c : cases) {
    // Ten doubles hold five complex elements; real kernels use the first five. A fresh array per
    // case keeps one kernel's weights out of the next.
    std::vector<double> d(10, 1.0);
    c.run(d.data());
    // The input is 1.0, so d[0] is the outermost weight itself and can be compared exactly. EXPECT
    // lets the remaining cases run after a mismatch.
    EXPECT_EQ(d[0], c.want) << c.name;
  }
}

// Runs the parameterized test once for each entry of kBuilds; a build added there needs no other
// registration.
INSTANTIATE_TEST_SUITE_P(SimdBuilds, WindowKernels, testing::ValuesIn(kBuilds));

}  // namespace
