// Generic FFT tables: the static sine table, the built sine table, real twiddles, swap pairs and
// radix-4 twiddles. Apart from FftBuildSineTable of order 11 and above, every value is a copy, a sign
// flip or (real forward twiddles) an exact halving and one subtraction of a sine-table entry, so equal
// sine tables give bit-identical twiddle tables.
#include <cmath>
#include <cstring>

#include "siglib/fft/FftAlign.h"
#include "siglib/fft/FftGeneric.h"
#include "siglib/fft/FftTableSteps.h"

namespace sig_generic {

using fft_align::NextBoundary;

// sin(2*pi*i/1024): correctly rounded apart from entries 64 and 128, which hold the values one unit
// below that the reference tables of this engine have always used.
const double FftSineTable1024[257] = {
    0x0.0p+0, 0x1.921f0fe670071p-8, 0x1.921d1fcdec784p-7, 0x1.2d936bbe30efdp-6,
    0x1.92155f7a3667ep-6, 0x1.f693731d1cf01p-6, 0x1.2d865759455cdp-5, 0x1.5fc00d290cd43p-5,
    0x1.91f65f10dd814p-5, 0x1.c428d12c0d7e3p-5, 0x1.f656e79f820e0p-5, 0x1.1440134d709b3p-4,
    0x1.2d52092ce19f6p-4, 0x1.4661179272096p-4, 0x1.5f6d00a9aa419p-4, 0x1.787586a5d5b21p-4,
    0x1.917a6bc29b42cp-4, 0x1.aa7b724495c03p-4, 0x1.c3785c79ec2d5p-4, 0x1.dc70ecbae9fc9p-4,
    0x1.f564e56a9730ep-4, 0x1.072a047ba831dp-3, 0x1.139f0cedaf577p-3, 0x1.20116d4ec7bcfp-3,
    0x1.2c8106e8e613ap-3, 0x1.38edbb0cd8d14p-3, 0x1.45576b1293e5ap-3, 0x1.51bdf8597c5f2p-3,
    0x1.5e214448b3fc6p-3, 0x1.6a81304f64ab2p-3, 0x1.76dd9de50bf31p-3, 0x1.83366e89c64c6p-3,
    0x1.8f8b83c69a60bp-3, 0x1.9bdcbf2dc4366p-3, 0x1.a82a025b00451p-3, 0x1.b4732ef3d6722p-3,
    0x1.c0b826a7e4f63p-3, 0x1.ccf8cb312b286p-3, 0x1.d934fe5454311p-3, 0x1.e56ca1e101a1bp-3,
    0x1.f19f97b215f1bp-3, 0x1.fdcdc1adfedf9p-3, 0x1.04fb80e37fdaep-2, 0x1.0b0d9cfdbdb90p-2,
    0x1.111d262b1f677p-2, 0x1.172a0d7765177p-2, 0x1.1d3443f4cdb3ep-2, 0x1.233bbabc3bb71p-2,
    0x1.294062ed59f06p-2, 0x1.2f422daec0387p-2, 0x1.35410c2e18152p-2, 0x1.3b3cefa0414b7p-2,
    0x1.4135c94176601p-2, 0x1.472b8a5571054p-2, 0x1.4d1e24278e76ap-2, 0x1.530d880af3c24p-2,
    0x1.58f9a75ab1fddp-2, 0x1.5ee27379ea693p-2, 0x1.64c7ddd3f27c6p-2, 0x1.6aa9d7dc77e17p-2,
    0x1.7088530fa459fp-2, 0x1.766340f2418f6p-2, 0x1.7c3a9311dcce7p-2, 0x1.820e3b04eaac4p-2,
    0x1.87de2a6aea962p-2, 0x1.8daa52ec8a4b0p-2, 0x1.9372a63bc93d7p-2, 0x1.993716141bdffp-2,
    0x1.9ef7943a8ed8ap-2, 0x1.a4b4127dea1e5p-2, 0x1.aa6c82b6d3fcap-2, 0x1.b020d6c7f4009p-2,
    0x1.b5d1009e15cc0p-2, 0x1.bb7cf2304bd01p-2, 0x1.c1249d8011ee7p-2, 0x1.c6c7f4997000bp-2,
    0x1.cc66e9931c45ep-2, 0x1.d2016e8e9db5bp-2, 0x1.d79775b86e389p-2, 0x1.dd28f1481cc58p-2,
    0x1.e2b5d3806f63bp-2, 0x1.e83e0eaf85114p-2, 0x1.edc1952ef78d6p-2, 0x1.f3405963fd067p-2,
    0x1.f8ba4dbf89abap-2, 0x1.fe2f64be71210p-2, 0x1.01cfc874c3eb7p-1, 0x1.0485626ae221ap-1,
    0x1.073879922ffeep-1, 0x1.09e907417c5e1p-1, 0x1.0c9704d5d898fp-1, 0x1.0f426bb2a8e7ep-1,
    0x1.11eb3541b4b23p-1, 0x1.14915af336cebp-1, 0x1.1734d63dedb49p-1, 0x1.19d5a09f2b9b8p-1,
    0x1.1c73b39ae68c8p-1, 0x1.1f0f08bbc861bp-1, 0x1.21a799933eb59p-1, 0x1.243d5fb98ac1fp-1,
    0x1.26d054cdd12dfp-1, 0x1.2960727629ca8p-1, 0x1.2bedb25faf3eap-1, 0x1.2e780e3e8ea17p-1,
    0x1.30ff7fce17035p-1, 0x1.338400d0c8e57p-1, 0x1.36058b10659f3p-1, 0x1.3884185dfeb22p-1,
    0x1.3affa292050b9p-1, 0x1.3d78238c58344p-1, 0x1.3fed9534556d4p-1, 0x1.425ff178e6bb1p-1,
    0x1.44cf325091dd6p-1, 0x1.473b51b987347p-1, 0x1.49a449b9b0939p-1, 0x1.4c0a145ec0004p-1,
    0x1.4e6cabbe3e5e9p-1, 0x1.50cc09f59a09bp-1, 0x1.5328292a35596p-1, 0x1.5581038975137p-1,
    0x1.57d69348ceca0p-1, 0x1.5a28d2a5d7250p-1, 0x1.5c77bbe65018cp-1, 0x1.5ec3495837074p-1,
    0x1.610b7551d2cdfp-1, 0x1.63503a31c1be9p-1, 0x1.6591925f0783dp-1, 0x1.67cf78491af10p-1,
    0x1.6a09e667f3bccp-1, 0x1.6c40d73c18275p-1, 0x1.6e74454eaa8afp-1, 0x1.70a42b3176d7ap-1,
    0x1.72d0837efff96p-1, 0x1.74f948da8d28dp-1, 0x1.771e75f037261p-1, 0x1.79400574f55e5p-1,
    0x1.7b5df226aafafp-1, 0x1.7d7836cc33db2p-1, 0x1.7f8ece3571771p-1, 0x1.81a1b33b57accp-1,
    0x1.83b0e0bff976ep-1, 0x1.85bc51ae958ccp-1, 0x1.87c400fba2ebfp-1, 0x1.89c7e9a4dd4aap-1,
    0x1.8bc806b151741p-1, 0x1.8dc45331698ccp-1, 0x1.8fbcca3ef940dp-1, 0x1.91b166fd49da2p-1,
    0x1.93a22499263fbp-1, 0x1.958efe48e6dd7p-1, 0x1.9777ef4c7d742p-1, 0x1.995cf2ed80d22p-1,
    0x1.9b3e047f38741p-1, 0x1.9d1b1f5ea80d5p-1, 0x1.9ef43ef29af94p-1, 0x1.a0c95eabaf937p-1,
    0x1.a29a7a0462782p-1, 0x1.a4678c8119ac8p-1, 0x1.a63091b02fae2p-1, 0x1.a7f58529fe69dp-1,
    0x1.a9b66290ea1a3p-1, 0x1.ab7325916c0d4p-1, 0x1.ad2bc9e21d511p-1, 0x1.aee04b43c1474p-1,
    0x1.b090a58150200p-1, 0x1.b23cd470013b4p-1, 0x1.b3e4d3ef55712p-1, 0x1.b5889fe921405p-1,
    0x1.b728345196e3ep-1, 0x1.b8c38d27504e9p-1, 0x1.ba5aa673590d2p-1, 0x1.bbed7c49380eap-1,
    0x1.bd7c0ac6f952ap-1, 0x1.bf064e15377ddp-1, 0x1.c08c426725549p-1, 0x1.c20de3fa971b0p-1,
    0x1.c38b2f180bdb1p-1, 0x1.c5042012b6907p-1, 0x1.c678b3488739bp-1, 0x1.c7e8e52233cf3p-1,
    0x1.c954b213411f5p-1, 0x1.cabc169a0b900p-1, 0x1.cc1f0f3fcfc5cp-1, 0x1.cd7d9898b32f6p-1,
    0x1.ced7af43cc773p-1, 0x1.d02d4feb2bd92p-1, 0x1.d17e7743e35dcp-1, 0x1.d2cb220e0ef9fp-1,
    0x1.d4134d14dc93ap-1, 0x1.d556f52e93eb1p-1, 0x1.d696173c9e68bp-1, 0x1.d7d0b02b8ecf9p-1,
    0x1.d906bcf328d46p-1, 0x1.da383a9668988p-1, 0x1.db6526238a09bp-1, 0x1.dc8d7cb410260p-1,
    0x1.ddb13b6ccc23cp-1, 0x1.ded05f7de47dap-1, 0x1.dfeae622dbe2bp-1, 0x1.e100cca2980acp-1,
    0x1.e212104f686e5p-1, 0x1.e31eae870ce25p-1, 0x1.e426a4b2bc17ep-1, 0x1.e529f04729ffcp-1,
    0x1.e6288ec48e112p-1, 0x1.e7227db6a9744p-1, 0x1.e817bab4cd10dp-1, 0x1.e9084361df7f2p-1,
    0x1.e9f4156c62ddap-1, 0x1.eadb2e8e7a88ep-1, 0x1.ebbd8c8df0b74p-1, 0x1.ec9b2d3c3bf84p-1,
    0x1.ed740e7684963p-1, 0x1.ee482e25a9dbcp-1, 0x1.ef178a3e473c2p-1, 0x1.efe220c0b95ecp-1,
    0x1.f0a7efb9230d7p-1, 0x1.f168f53f7205dp-1, 0x1.f2252f7763adap-1, 0x1.f2dc9c9089a9dp-1,
    0x1.f38f3ac64e589p-1, 0x1.f43d085ff92ddp-1, 0x1.f4e603b0b2f2dp-1, 0x1.f58a2b1789e84p-1,
    0x1.f6297cff75cb0p-1, 0x1.f6c3f7df5bbb7p-1, 0x1.f7599a3a12077p-1, 0x1.f7ea629e63d6ep-1,
    0x1.f8764fa714ba9p-1, 0x1.f8fd5ffae41dbp-1, 0x1.f97f924c9099bp-1, 0x1.f9fce55adb2c8p-1,
    0x1.fa7557f08a517p-1, 0x1.fae8e8e46cfbbp-1, 0x1.fb5797195d741p-1, 0x1.fbc1617e44186p-1,
    0x1.fc26470e19fd3p-1, 0x1.fc8646cfeb721p-1, 0x1.fce15fd6da67bp-1, 0x1.fd37914220b84p-1,
    0x1.fd88da3d12526p-1, 0x1.fdd539ff1f456p-1, 0x1.fe1cafcbd5b09p-1, 0x1.fe5f3af2e3940p-1,
    0x1.fe9cdad01883ap-1, 0x1.fed58ecb673c4p-1, 0x1.ff095658e71adp-1, 0x1.ff3830f8d575cp-1,
    0x1.ff621e3796d7ep-1, 0x1.ff871dadb81dfp-1, 0x1.ffa72effef75dp-1, 0x1.ffc251df1d3f8p-1,
    0x1.ffd886084cd0dp-1, 0x1.ffe9cb44b51a1p-1, 0x1.fff62169b92dbp-1, 0x1.fffd8858e8a92p-1,
    0x1.0000000000000p+0,
};

// Null is tested before the length, so a null dst with a bad length reports SigNullPointer. n
// counts bytes, and n == 0 is an error, not an empty success: VecZeroBytes is reached only with a
// non-null dst and n of 1 or more.
SigStatus VecZeroBytesChecked(void* dst, int n) {
  if (!dst) return SigNullPointer;
  if (n <= 0) return SigBadLength;
  VecZeroBytes(dst, n);
  return SigOk;
}

// Writes N/4 + 1 doubles. Up to order 10 it picks every 2^(10 - order)-th static entry: order 3
// takes entries 0 and 128, then stores 1.0. From order 11 on the values come from std::sin and
// std::cos, so their last bits depend on the math library.
double* FftBuildSineTable(int order, double* dst) { return fft_tables::WriteSineTable(order, dst); }

// Writes N/4 pairs (cos(a)/2, (1 - sin(a))/2) with a = 2*pi*k/N. The cosine is the same sine table
// read backwards from the quarter point. With order 4 and sineOrder 10, s is 64, and k = 1 reads
// entries 192 and 64, giving about 0.4619 and 0.3087.
void* FftBuildRealForwardTwiddles(int order, const double* sine, int sineOrder, double* dst) {
  // sineOrder must be at least order, or the shift count is negative. The stride s lets one larger
  // sine table serve every smaller order; the highest index, s * q, is then that table's last
  // entry.
  const int N = 1 << order, q = N / 4, s = 1 << (sineOrder - order);
  for (int k = 0; k < q; ++k) {
    dst[2 * k] = 0.5 * sine[s * (q - k)];
    dst[2 * k + 1] = 0.5 - 0.5 * sine[s * k];
  }
  // Orders 0 and 1 have q == 0 and store nothing, yet the result still moves past one pair. Any
  // size computed for this table has to count those two doubles.
  return NextBoundary<void>(dst + 2 * (q > 1 ? q : 1));
}

// Writes the pairs (cos(a), -sin(a)) with a = 2*pi*k/N, read with the same stride and the same
// need for sineOrder >= order as the forward table, but without its halving or subtraction. The
// second value at k = 0 is -0.0, which matters if tables are compared by their bits.
void* FftBuildRealInverseTwiddles(int order, const double* sine, int sineOrder, double* dst) {
  const int N = 1 << order, q = N / 4, s = 1 << (sineOrder - order);
  for (int k = 0; k < q; ++k) {
    dst[2 * k] = sine[s * (q - k)];
    dst[2 * k + 1] = -sine[s * k];
  }
  // Takes the same space as the forward table of this order, the pair kept for q == 0 included.
  return NextBoundary<void>(dst + 2 * (q > 1 ? q : 1));
}

// For f = 5 the nine words are 4 16 12 24 0 28 20 8 0: the swaps 1-4 and 3-6, then the
// self-reversed 7, 5 and 2, each times 4. Index 0 is also self-reversed but is not listed, since a
// 0 word ends each list.
void* FftBuildBitReverseTable(int f, int32_t* dst) { return fft_tables::WriteSwapPairs(f, dst); }

// Group k holds W^k, W^(2k) and W^(3k) as (cos, -sin) pairs, with W = e^(-2*pi*i/n). The sine
// table covers only a quarter turn, so larger angles are folded back into it by symmetry and a
// sign change, which keeps each index within 0 .. s*q. sineOrder must be at least f.
void* FftBuildRadix4Twiddles(int f, const double* sine, int sineOrder, void* dst) {
  const int n = 1 << f, q = n / 4, s = 1 << (sineOrder - f);
  double* t = static_cast<double*>(dst);
  // The bound is inclusive: q + 1 groups of six doubles are written, the last one holding W^q =
  // -i, W^(2q) = -1 and W^(3q) = +i.
  for (int k = 0; k <= q; ++k, t += 6) {
    t[0] = sine[s * (q - k)];
    t[1] = -sine[s * k];
    // 2k never exceeds n/2, so two quadrants are enough. The tie 2k == q belongs here, where the
    // cosine is +0.0; the other branch would store -0.0.
    if (2 * k <= q) {
      t[2] = sine[s * (q - 2 * k)];
      t[3] = -sine[s * 2 * k];
    } else {
      t[2] = -sine[s * (2 * k - q)];
      t[3] = -sine[s * (n / 2 - 2 * k)];
    }
    // 3k reaches 3n/4, so a third quadrant is needed. As n is a power of two, 3k equals neither q
    // nor n/2 for k > 0, and no tie arises.
    if (3 * k <= q) {
      t[4] = sine[s * (q - 3 * k)];
      t[5] = -sine[s * 3 * k];
    } else if (3 * k <= n / 2) {
      t[4] = -sine[s * (3 * k - q)];
      t[5] = -sine[s * (n / 2 - 3 * k)];
    } else {
      // Past the half turn the sine is negative, so -sin is stored as a plain positive entry. For
      // n = 16, s = 1 and k = 3, the angle index is 9: t[4] = -sine[3], about -0.9239, and t[5] =
      // sine[1], about 0.3827.
      t[4] = -sine[s * (3 * n / 4 - 3 * k)];
      t[5] = sine[s * (3 * k - n / 2)];
    }
  }
  // t already stands just past the last group, 6 * (q + 1) doubles after dst.
  return NextBoundary<void>(t);
}

}  // namespace sig_generic
