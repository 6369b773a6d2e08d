// G.726 ADPCM: the coder's blocks in the standard's fixed-point form, the per-sample routines of
// the three rates, and the encode and decode operations with their bit packing.
//
// Every block is written once; each rate instantiates it with its own tables (RateN below).
// Signals that the standard keeps in 16 bits are held in int16_t (the state) or truncated with
// static_cast<int16_t> where the standard truncates; everything else is computed in int32_t.
#include <cstdlib>

#include "codec/Codec.h"
#include "codec/G726.h"
#include "codec/OutputGrowth.h"

// The per-sample path is a handful of small blocks; the block loops need them all inlined.
#define ADPCM_INLINE inline __attribute__((always_inline))

namespace {

// 32 kbit/s: 4-bit codes.
struct Rate32 {
  static constexpr int32_t kCodeSize = 4;
  static constexpr int32_t kSignBit = 8;
  static constexpr int32_t kDqMask = 0x3FFF;
  static constexpr int32_t kLeakShift = 8;
  static constexpr int16_t kQuantizer[7] = {-124, 80, 178, 246, 300, 349, 400};
  static constexpr int16_t kInverse[16] = {-2048, 4,   135, 213, 273, 323, 373, 425,
                                           425,   373, 323, 273, 213, 135, 4,   -2048};
  static constexpr int16_t kW[16] = {-12,  18,  41,  64,  112, 198, 355, 1122,
                                     1122, 355, 198, 112, 64,  41,  18,  -12};
  static constexpr int16_t kF[16] = {0,    0,    0,   512, 512, 512, 1536, 3584,
                                     3584, 1536, 512, 512, 512, 0,   0,    0};
  static int32_t W(int32_t i) { return kW[i] * 32; }
};

// 24 kbit/s: 3-bit codes.
struct Rate24 {
  static constexpr int32_t kCodeSize = 3;
  static constexpr int32_t kSignBit = 4;
  static constexpr int32_t kDqMask = 0x3FFF;
  static constexpr int32_t kLeakShift = 8;
  static constexpr int16_t kQuantizer[3] = {8, 218, 331};
  static constexpr int16_t kInverse[8] = {-2048, 135, 273, 373, 373, 273, 135, -2048};
  static constexpr int16_t kW[8] = {-128, 960, 4384, 18624, 18624, 4384, 960, -128};
  static constexpr int16_t kF[8] = {0, 512, 1024, 3584, 3584, 1024, 512, 0};
  static int32_t W(int32_t i) { return kW[i]; }
};

// 40 kbit/s: 5-bit codes.
struct Rate40 {
  static constexpr int32_t kCodeSize = 5;
  static constexpr int32_t kSignBit = 16;
  static constexpr int32_t kDqMask = 0x7FFF;
  static constexpr int32_t kLeakShift = 9;
  static constexpr int16_t kQuantizer[15] = {-122, -16, 68,  139, 198, 250, 298, 339,
                                             378,  413, 445, 475, 502, 528, 553};
  static constexpr int16_t kInverse[32] = {
      -2048, -66, 28,  104, 169, 224, 274, 318, 358, 395, 429, 459, 488, 514, 539, 566,
      566,   539, 514, 488, 459, 429, 395, 358, 318, 274, 224, 169, 104, 28,  -66, -2048};
  static constexpr int16_t kW[32] = {
      448,   448,   768,   1248,  1280,  1312,  1856,  3200, 4512, 5728, 7008,
      8960,  11456, 14080, 16928, 22272, 22272, 16928, 14080, 11456, 8960, 7008,
      5728,  4512,  3200,  1856,  1312,  1280,  1248,  768,   448,  448};
  static constexpr int16_t kF[32] = {0,    0,    0,    0,    0,    512,  512,  512,
                                     512,  512,  1024, 1536, 2048, 2560, 3072, 3072,
                                     3072, 3072, 2560, 2048, 1536, 1024, 512,  512,
                                     512,  512,  512,  0,    0,    0,    0,    0};
  static int32_t W(int32_t i) { return kW[i]; }
};

// Where a block's rule picks by the sign of a signal that changes from sample to sample, the code
// works it out with sign bits and masks: the compiler makes compare-and-jump trees of the plain
// forms, and the processor mispredicts such jumps about every other sample.

// 1 where v < 0, else 0.
inline int32_t SignBit(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) >> 31); }

// QUAN: the number of leading table entries not above the value. The tables rise, so that is the
// count of entries not above it: the sum of the sign bits of table[i] - 1 - value.
template <int32_t N>
inline int32_t AdpcmQuantizeSearch(int32_t value, const int16_t (&table)[N]) {
  int32_t count = 0;
  for (int32_t i = 0; i < N; ++i) count += SignBit(table[i] - 1 - value);
  return count;
}

// The same search over the 15 powers of two 1 ... 16384, which every exponent search uses; a bit
// scan gives the count of powers not above the value without walking the table.
inline int32_t PowerOfTwoSearch(int32_t value) {
  const int32_t v = value & ~(value >> 31);  // a negative value counts as 0
  // The bit length of v is that of 2v + 1 less one, which needs no case for 0.
  const int32_t bits = 31 - __builtin_clz(static_cast<uint32_t>(2 * v + 1));
  return bits < 15 ? bits : 15;
}

// FMULT: multiply a predictor coefficient by a signal in floating form.
inline int32_t AdpcmFloatMultiply(int32_t an, int32_t srn) {
  const int32_t anmag = an > 0 ? an : ((-an) & 0x1FFF);
  const int32_t anexp = PowerOfTwoSearch(anmag) - 6;
  const int32_t anmant = anmag == 0 ? 32 : anexp >= 0 ? anmag >> anexp : anmag << -anexp;
  const int32_t wanexp = anexp + ((srn >> 6) & 15) - 13;
  const int32_t wanmant = (anmant * (srn & 0x3F) + 0x30) >> 4;
  const int32_t product = wanexp >= 0 ? (wanmant << wanexp) & 0x7FFF : wanmant >> -wanexp;
  return (an ^ srn) < 0 ? -product : product;
}

// ACCUM, zero predictor part: SEZI.
inline int32_t AdpcmPredictZero(const AdpcmCoder& c) {
  int32_t sum = 0;
  for (int k = 0; k < 6; ++k) sum += AdpcmFloatMultiply(c.B[k] >> 2, c.DQ[k]);
  return static_cast<int16_t>(sum);  // SEZI is a 16-bit signal
}

// ACCUM, pole predictor part: SEI - SEZI.
inline int32_t AdpcmPredictPole(const AdpcmCoder& c) {
  return AdpcmFloatMultiply(c.A[1] >> 2, c.SR[1]) + AdpcmFloatMultiply(c.A[0] >> 2, c.SR[0]);
}

// ACCUM: the signal estimate SE and its zero-predictor part SEZ.
struct Estimate {
  int32_t sez;
  int32_t se;
};

// The predictor's zero coefficients B1 ... B6 and the delay lines DQ1 ... DQ6, SR1, SR2 where
// the record keeps them, worked one value at a time as the blocks read; the per-sample routines
// use this. The block loops keep the same values in SSE2 registers (AdpcmLinesSse2.h), with the
// same steps.
struct ScalarLines {
  AdpcmCoder& c;

  Estimate Predict() const {
    const int32_t sezi = AdpcmPredictZero(c);
    const int32_t sei = static_cast<int16_t>(sezi + AdpcmPredictPole(c));  // a 16-bit signal
    return Estimate{sezi >> 1, sei >> 1};
  }

  // UPB and XOR, after A1 and A2 are updated: each Bk leaks, then moves by +gain where DQ and DQk
  // have the same sign and by -gain where not. A transition clears them.
  template <int32_t LeakShift>
  void UpdateCoefficients(bool tr, int32_t dq, int32_t gain) {
    for (int k = 0; k < 6; ++k) {
      const int32_t differ = ((dq ^ c.DQ[k]) >> 31) & 1;
      const int32_t b = c.B[k] - (c.B[k] >> LeakShift) + gain - 2 * gain * differ;
      c.B[k] = static_cast<int16_t>(tr ? 0 : b);
    }
  }

  // The delay lines take the new DQ1 and SR1 (floating form).
  void Shift(int32_t dq1, int32_t sr1) {
    for (int k = 5; k > 0; --k) c.DQ[k] = c.DQ[k - 1];
    c.DQ[0] = static_cast<int16_t>(dq1);
    c.SR[1] = c.SR[0];
    c.SR[0] = static_cast<int16_t>(sr1);
  }

  void Store() {}
};

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// MIX (with LIMB): the quantizer scale factor Y from the fast and slow factors.
inline int32_t AdpcmStepSize(const AdpcmCoder& c) {
  if (c.AP >= 256) return c.YU;
  const int32_t y = c.YL >> 6;
  const int32_t dif = c.YU - y;
  const int32_t al = c.AP >> 2;
  // dif > 0: (dif * al) >> 6; dif < 0: (dif * al + 63) >> 6; dif 0 adds nothing either way.
  return y + ((dif * al + (dif < 0 ? 63 : 0)) >> 6);
}

// LOG, SUBTB and QUAN: the code I of the difference D at scale Y.
template <int32_t N>
inline int32_t AdpcmQuantize(int32_t d, int32_t y, const int16_t (&table)[N]) {
  constexpr int32_t n = N;
  const int32_t dqm = d < 0 ? -d : d;
  const int32_t exp = PowerOfTwoSearch(dqm >> 1);
  const int32_t dl = exp * 128 + (((dqm * 128) >> exp) & 0x7F);
  const int32_t dln = static_cast<int16_t>(dl - (y >> 2));
  const int32_t i = AdpcmQuantizeSearch(dln, table);
  // D negative: 2n + 1 - i; else i, or 2n + 1 when i is 0.
  const int32_t nonNegative = i + (2 * n + 1) * SignBit(i - 1);
  const int32_t negativeMask = d >> 31;
  return nonNegative ^ ((nonNegative ^ (2 * n + 1 - i)) & negativeMask);
}

// ADDA and ANTILOG: the quantized difference DQ (sign and magnitude) from its log.
inline int32_t AdpcmReconstruct(int32_t sign, int32_t dqln, int32_t y) {
  const int32_t dql = static_cast<int16_t>(dqln + (y >> 2));
  // A negative log is magnitude 0 (-32768 with the sign).
  const int32_t l = dql < 0 ? 0 : dql;
  const int32_t dex = (l >> 7) & 15;
  const int32_t dqt = 128 + (l & 127);
  const int32_t magnitude = static_cast<int16_t>((dqt << 7) >> (14 - dex)) & ~(dql >> 31);
  return magnitude - 0x8000 * static_cast<int32_t>(sign != 0);
}

// FLOATA and FLOATB: a 15-bit magnitude in floating form, exponent * 64 + mantissa; 0 has
// exponent 0 and mantissa 32.
inline int32_t FloatForm(int32_t mag) {
  const int32_t exp = PowerOfTwoSearch(mag);
  return exp * 64 + ((mag * 64) >> exp) + (mag == 0 ? 0x20 : 0);
}

// TRANS, FUNCTW, FILTD/FILTE/LIMB, UPA1, UPA2, LIMC, LIMD, UPB, XOR, FLOATA, FLOATB, TONE,
// FUNCTF, FILTA, FILTB, SUBTC, FILTC and TRIGB: the state after one sample.
template <typename R, typename Lines>
ADPCM_INLINE void AdpcmUpdate(AdpcmCoder& c, Lines& lines, int32_t y, int32_t wi, int32_t fi,
                              int32_t dq, int32_t sr, int32_t dqsez) {
  const int32_t pk0 = dqsez < 0 ? 1 : 0;
  const int32_t mag = dq & 0x7FFF;

  // TRANS: a transition from a tone to another signal.
  const int32_t ylint = c.YL >> 15;
  const int32_t ylfrac = (c.YL >> 10) & 31;
  const int32_t thr1 = (32 + ylfrac) << ylint;
  const int32_t thr2 = ylint > 9 ? 31 << 10 : thr1;
  const int32_t dqthr = (thr2 + (thr2 >> 1)) >> 1;
  const bool tr = c.TD != 0 && mag > dqthr;

  // FILTD, LIMB, FILTE: the scale factors.
  const int32_t yu = Clamp(y + ((wi - y) >> 5), 544, 5120);
  c.YU = static_cast<int16_t>(yu);
  c.YL += yu + ((-c.YL) >> 6);

  int32_t a2p = 0;
  if (tr) {
    c.A[0] = c.A[1] = 0;
  } else {
    const int32_t pks1 = pk0 ^ c.PK[0];
    const bool sigpk = dqsez == 0;

    // UPA2 and LIMC. With FA1 = A1 or -A1 by PKS1, A2 moves by FA1 >> 5 (-256 below -8191, +255
    // above 8191: the same as clamping the shift), then by -128 when PK0 differs from PK2 and
    // +128 when not, and is held to +-12288; all only when DQSEZ is not 0.
    const int32_t leaked2 = c.A[1] - (c.A[1] >> 7);
    const int32_t fa1 = pks1 ? c.A[0] : -c.A[0];
    const int32_t step = (pk0 ^ c.PK[1]) ? -128 : 128;
    const int32_t moved2 = Clamp(leaked2 + Clamp(fa1 >> 5, -256, 255) + step, -12288, 12288);
    a2p = sigpk ? leaked2 : moved2;
    c.A[1] = static_cast<int16_t>(a2p);

    // UPA1 and LIMD.
    const int32_t a1 = c.A[0] - (c.A[0] >> 8) + (sigpk ? 0 : pks1 ? -192 : 192);
    const int32_t a1ul = 15360 - a2p;
    c.A[0] = static_cast<int16_t>(Clamp(a1, -a1ul, a1ul));
  }
  // UPB and XOR (the gain is 128 when MAG is not 0).
  lines.template UpdateCoefficients<R::kLeakShift>(tr, dq, mag != 0 ? 128 : 0);

  // FLOATA and FLOATB: a negative value, MAG 0 included, less 0x400; -32768 has no 15-bit
  // magnitude and goes as 0 with the sign.
  const int32_t srNegative = sr >> 31;  // 0 or -1
  lines.Shift(FloatForm(mag) - SignBit(dq) * 0x400,
              FloatForm(((sr ^ srNegative) - srNegative) & 0x7FFF) + srNegative * 0x400);

  // DELAY of the partial reconstructed signal's sign.
  c.PK[1] = c.PK[0];
  c.PK[0] = static_cast<int16_t>(pk0);

  // TONE and TRIGB.
  c.TD = !tr && a2p < -11776 ? 1 : 0;

  // FUNCTF, FILTA, FILTB.
  c.DMS = static_cast<int16_t>(c.DMS + ((fi - c.DMS) >> 5));
  c.DML = static_cast<int16_t>(c.DML + ((fi * 4 - c.DML) >> 7));

  // SUBTC, FILTC, TRIGB: the speed control.
  const int32_t dif = c.DMS * 4 - c.DML;
  const int32_t absDif = dif < 0 ? -dif : dif;
  const bool fast = (y < 1536) | (c.TD == 1) | (absDif >= (c.DML >> 3));
  const int32_t ap = c.AP + ((512 * static_cast<int32_t>(fast) - c.AP) >> 4);
  c.AP = static_cast<int16_t>(tr ? 256 : ap);
}

// What one sample leaves behind for the PCM side of the decoder.
struct Reconstruction {
  int32_t sr;  // reconstructed signal, 14-bit scale
  int32_t se;  // signal estimate
  int32_t y;   // quantizer scale factor
};

// One sample through the shared path: prediction, inverse quantizer, reconstruction, update.
template <typename R, typename Lines>
ADPCM_INLINE Reconstruction AdpcmCodeSample(AdpcmCoder& c, Lines& lines, int32_t i, Estimate e,
                                            int32_t y) {
  const int32_t sez = e.sez;
  const int32_t se = e.se;
  const int32_t dq = AdpcmReconstruct(i & R::kSignBit, R::kInverse[i], y);
  // ADDB: SR = SE + DQ.
  // (A non-negative DQ is below the mask, so masking both signs is the same.)
  const int32_t dqNegative = dq >> 31;
  const int32_t sr = static_cast<int16_t>(se + (((dq & R::kDqMask) ^ dqNegative) - dqNegative));
  // ADDC: DQSEZ = DQ + SEZ, in 16 bits like SR (overloaded 40 kbit/s streams reach the wrap).
  const int32_t dqsez = static_cast<int16_t>(sr + sez - se);
  AdpcmUpdate<R>(c, lines, y, R::W(i), R::kF[i], dq, sr, dqsez);
  return Reconstruction{sr, se, y};
}

// The encoder on a 14-bit linear sample.
template <typename R, typename Lines>
ADPCM_INLINE int32_t EncodeLinear(AdpcmCoder& c, Lines& lines, int32_t sl) {
  const Estimate e = lines.Predict();
  // SUBTA: the difference signal.
  const int32_t d = static_cast<int16_t>(sl - e.se);
  const int32_t y = AdpcmStepSize(c);
  const int32_t i = AdpcmQuantize(d, y, R::kQuantizer);
  AdpcmCodeSample<R>(c, lines, i, e, y);
  return i;
}

// The decoder up to the reconstructed signal.
template <typename R, typename Lines>
ADPCM_INLINE Reconstruction DecodeToSignal(AdpcmCoder& c, Lines& lines, int32_t code) {
  const int32_t i = code & ((1 << R::kCodeSize) - 1);
  const Estimate e = lines.Predict();
  const int32_t y = AdpcmStepSize(c);
  return AdpcmCodeSample<R>(c, lines, i, e, y);
}

// COMPRESS, EXPAND, SUBTA, LOG, SUBTB, QUAN and SYNC for mu-law output.
// The rate gives the sign bit of the codes and the quantizer table.
template <typename R>
int32_t AdpcmSyncAdjustUlaw(int32_t sr, int32_t se, int32_t y, int32_t i) {
  constexpr int32_t sign = R::kSignBit;
  if (sr <= -32768) sr = 0;
  const int32_t sp = LinearToUlaw(sr * 4);
  const int32_t dx = static_cast<int16_t>((UlawToLinear(static_cast<uint8_t>(sp)) >> 2) - se);
  const int32_t id = AdpcmQuantize(dx, y, R::kQuantizer);
  if (id == i) return sp;
  // Codes in order of level: sign bit set from the most negative, then the positive ones.
  const int32_t im = i ^ sign;
  const int32_t imx = id ^ sign;
  if (imx > im) {  // to the next lower level
    if (sp & 0x80) return sp == 0xFF ? 0x7E : sp + 1;
    return sp == 0 ? 0 : sp - 1;
  }
  // to the next higher level
  if (sp & 0x80) return sp == 0x80 ? 0x80 : sp - 1;
  return sp == 0x7F ? 0xFE : sp + 1;
}

// COMPRESS, EXPAND, SUBTA, LOG, SUBTB, QUAN and SYNC for A-law output.
// The rate gives the sign bit of the codes and the quantizer table.
template <typename R>
int32_t AdpcmSyncAdjustAlaw(int32_t sr, int32_t se, int32_t y, int32_t i) {
  constexpr int32_t sign = R::kSignBit;
  if (sr <= -32768) sr = -1;
  const int32_t sp = LinearToAlaw((sr >> 1) * 8);
  const int32_t dx = static_cast<int16_t>((AlawToLinear(static_cast<uint8_t>(sp)) >> 2) - se);
  const int32_t id = AdpcmQuantize(dx, y, R::kQuantizer);
  if (id == i) return sp;
  const int32_t im = i ^ sign;
  const int32_t imx = id ^ sign;
  // The steps work on the even-bit-inverted code, whose value order follows the level.
  if (imx > im) {  // to the next lower level
    if (sp & 0x80) return sp == 0xD5 ? 0x55 : ((sp ^ 0x55) - 1) ^ 0x55;
    return sp == 0x2A ? 0x2A : ((sp ^ 0x55) + 1) ^ 0x55;
  }
  // to the next higher level
  if (sp & 0x80) return sp == 0xAA ? 0xAA : ((sp ^ 0x55) + 1) ^ 0x55;
  return sp == 0x55 ? 0xD5 : ((sp ^ 0x55) - 1) ^ 0x55;
}

// EXPAND for the encoder: the PCM side as a 14-bit linear sample; false for an unknown law.
inline bool LineariseInput(int32_t value, int32_t law, int32_t* sl) {
  switch (law) {
    case kAdpcmLawLinear:
      *sl = static_cast<int16_t>(value) >> 2;
      return true;
    case kAdpcmLawUlaw:
      *sl = UlawToLinear(static_cast<uint8_t>(value)) >> 2;
      return true;
    case kAdpcmLawAlaw:
      *sl = AlawToLinear(static_cast<uint8_t>(value)) >> 2;
      return true;
    default:
      return false;
  }
}

template <typename R>
int32_t EncodeWithLaw(int32_t value, int32_t law, AdpcmCoder* coder) {
  int32_t sl = 0;
  if (!LineariseInput(value, law, &sl)) return -1;
  ScalarLines lines{*coder};
  return EncodeLinear<R>(*coder, lines, sl);
}

template <typename R>
int32_t DecodeWithLaw(int32_t code, int32_t law, AdpcmCoder* coder) {
  if (law != kAdpcmLawLinear && law != kAdpcmLawUlaw && law != kAdpcmLawAlaw) return -1;
  const int32_t i = code & ((1 << R::kCodeSize) - 1);
  ScalarLines lines{*coder};
  const Reconstruction r = DecodeToSignal<R>(*coder, lines, i);
  if (law == kAdpcmLawLinear) return r.sr * 4;
  if (law == kAdpcmLawUlaw) {
    return AdpcmSyncAdjustUlaw<R>(r.sr, r.se, r.y, i);
  }
  return AdpcmSyncAdjustAlaw<R>(r.sr, r.se, r.y, i);
}

void* CreateAdpcmCoder(AdpcmSampleFn decode, AdpcmSampleFn encode, int32_t codeSize) {
  AdpcmCoder* coder = AllocAdpcmCoder();
  if (!coder) return nullptr;
  InitAdpcmState(coder);
  coder->decode = decode;
  coder->encode = encode;
  coder->codeSize = codeSize;
  return coder;
}

// A stream the encoder did not make (damaged, or of another rate) can take SR beyond the 14-bit
// range, and SR * 4 beyond 16 bits. The G.711 outputs clip there; the linear output clips too,
// where storing the low 16 bits would flip a full-scale sample to the other sign.
inline int16_t ClipToSample(int32_t v) {
  return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

// PackBits and UnpackBits, inlined into the block loops.
ADPCM_INLINE bool PackCode(uint32_t code, int32_t n, CodecByteBuffer* output, AdpcmCoder* coder) {
  coder->packRegister |= code << coder->packCount;
  coder->packCount += n;
  if (coder->packCount >= 8) {
    coder->packCount -= 8;
    codec_detail::StoreByte(output, static_cast<uint8_t>(coder->packRegister & 0xFF));
    coder->packRegister >>= 8;
  }
  return coder->packCount > 0;
}

ADPCM_INLINE int32_t UnpackCode(int32_t n, CodecByteBuffer* input, AdpcmCoder* coder) {
  if (coder->unpackCount < n) {
    if (input->position >= input->length) return -1;
    coder->unpackRegister |= uint32_t{input->data[input->position]} << coder->unpackCount;
    coder->unpackCount += 8;
    input->position += 1;
  }
  const int32_t code = static_cast<int32_t>(coder->unpackRegister & ((1u << n) - 1));
  coder->unpackRegister >>= n;
  coder->unpackCount -= n;
  return code;
}

}  // namespace

// Both trees compute in SSE2 (cmake/SonvelBuild.cmake), so the block loops always keep the
// predictor in SSE2 registers.
#include "codec/AdpcmLinesSse2.h"
namespace {
using BlockLines = AdpcmLinesSse2;

// The block loops. They run on a copy of the coder: the output's byte stores could alias the
// state, which would otherwise keep every state field in memory instead of registers.
//
// Eight codes of n bits are exactly n bytes, so while the bit registers are empty the loops
// move eight codes at a time through a local 64-bit word (least significant bit first, as
// PackBits and UnpackBits do), and leave the rest to PackBits and UnpackBits.
template <typename R>
void EncodeBlock(CodecByteBuffer* input, CodecByteBuffer* output, AdpcmCoder* coder,
                 uint32_t samples) {
  constexpr int32_t n = R::kCodeSize;
  AdpcmCoder c = *coder;
  BlockLines lines{c};
  const uint8_t* in = input->data;
  uint32_t k = 0;
  if (c.packCount == 0) {
    for (; k + 8 <= samples; k += 8) {
      uint64_t group = 0;
      for (int32_t j = 0; j < 8; ++j) {
        const uint8_t* at = in + 2 * (k + j);
        const int16_t sample = static_cast<int16_t>(at[0] | (at[1] << 8));
        group |= static_cast<uint64_t>(EncodeLinear<R>(c, lines, sample >> 2)) << (n * j);
      }
      for (int32_t b = 0; b < n; ++b) {
        codec_detail::StoreByte(output, static_cast<uint8_t>(group >> (8 * b)));
      }
    }
  }
  bool waiting = c.packCount > 0;
  for (; k < samples; ++k) {
    const int16_t sample = static_cast<int16_t>(in[2 * k] | (in[2 * k + 1] << 8));
    const int32_t code = EncodeLinear<R>(c, lines, sample >> 2);
    waiting = PackCode(static_cast<uint32_t>(code) & 0xFF, n, output, &c);
  }
  while (waiting) waiting = PackCode(0, n, output, &c);
  input->position = samples * 2;
  lines.Store();
  *coder = c;
}

template <typename R>
void DecodeBlock(CodecByteBuffer* input, CodecByteBuffer* output, AdpcmCoder* coder) {
  constexpr int32_t n = R::kCodeSize;
  AdpcmCoder c = *coder;
  BlockLines lines{c};
  if (c.unpackCount == 0) {
    const uint8_t* in = input->data;
    for (; input->length - input->position >= static_cast<uint32_t>(n); input->position += n) {
      uint64_t group = 0;
      for (int32_t b = 0; b < n; ++b) group |= uint64_t{in[input->position + b]} << (8 * b);
      for (int32_t j = 0; j < 8; ++j) {
        const int32_t code = static_cast<int32_t>(group >> (n * j)) & ((1 << n) - 1);
        const Reconstruction r = DecodeToSignal<R>(c, lines, code);
        codec_detail::StoreSample(output, ClipToSample(r.sr * 4));
      }
    }
  }
  for (int32_t code; (code = UnpackCode(n, input, &c)) >= 0;) {
    const Reconstruction r = DecodeToSignal<R>(c, lines, code);
    codec_detail::StoreSample(output, ClipToSample(r.sr * 4));
  }
  lines.Store();
  *coder = c;
}

}  // namespace

AdpcmCoder* AllocAdpcmCoder() {
  return static_cast<AdpcmCoder*>(std::calloc(1, sizeof(AdpcmCoder)));
}

void InitAdpcmState(AdpcmCoder* coder) {
  AdpcmCoder& c = *coder;
  c.YL = 34816;
  c.YU = 544;
  c.DMS = c.DML = c.AP = 0;
  c.A[0] = c.A[1] = 0;
  for (int k = 0; k < 6; ++k) {
    c.B[k] = 0;
    c.DQ[k] = 32;
  }
  c.PK[0] = c.PK[1] = 0;
  c.SR[0] = c.SR[1] = 32;
  c.TD = 0;
}

void* CreateAdpcm32Coder() { return CreateAdpcmCoder(G726Decode32, G726Encode32, 4); }
void* CreateAdpcm24Coder() { return CreateAdpcmCoder(G726Decode24, G726Encode24, 3); }
void* CreateAdpcm40Coder() { return CreateAdpcmCoder(G726Decode40, G726Encode40, 5); }

int32_t G726Encode32(int32_t value, int32_t law, AdpcmCoder* coder) {
  return EncodeWithLaw<Rate32>(value, law, coder);
}
int32_t G726Decode32(int32_t code, int32_t law, AdpcmCoder* coder) {
  return DecodeWithLaw<Rate32>(code, law, coder);
}
int32_t G726Encode24(int32_t value, int32_t law, AdpcmCoder* coder) {
  return EncodeWithLaw<Rate24>(value, law, coder);
}
int32_t G726Decode24(int32_t code, int32_t law, AdpcmCoder* coder) {
  return DecodeWithLaw<Rate24>(code, law, coder);
}
int32_t G726Encode40(int32_t value, int32_t law, AdpcmCoder* coder) {
  return EncodeWithLaw<Rate40>(value, law, coder);
}
int32_t G726Decode40(int32_t code, int32_t law, AdpcmCoder* coder) {
  return DecodeWithLaw<Rate40>(code, law, coder);
}

bool PackBits(uint32_t code, int32_t n, CodecByteBuffer* output, AdpcmCoder* coder) {
  return PackCode(code, n, output, coder);
}

int32_t UnpackBits(int32_t n, CodecByteBuffer* input, AdpcmCoder* coder) {
  return UnpackCode(n, input, coder);
}

int32_t AdpcmEncode(CodecByteBuffer* input, CodecByteBuffer* output, void* state) {
  auto* coder = static_cast<AdpcmCoder*>(state);
  output->position = 0;
  input->position = 0;
  const uint32_t samples = input->length / 2;  // a dangling odd byte is not a sample
  // The bytes this call writes: the waiting bits, every code, and whole zero codes up to the
  // next byte boundary.
  uint64_t bits = 0;
  if (samples > 0) {
    bits = static_cast<uint64_t>(coder->packCount) + uint64_t{samples} * coder->codeSize;
    while (bits % 8 != 0) bits += coder->codeSize;
  }
  if (bits / 8 > UINT32_MAX ||
      !codec_detail::ReserveOutput(output, static_cast<uint32_t>(bits / 8), 1)) {
    output->length = 0;
    return kCodecNoMemory;
  }
  switch (coder->codeSize) {
    case 3: EncodeBlock<Rate24>(input, output, coder, samples); break;
    case 5: EncodeBlock<Rate40>(input, output, coder, samples); break;
    default: EncodeBlock<Rate32>(input, output, coder, samples); break;
  }
  output->length = output->position;
  return kCodecOk;
}

int32_t AdpcmDecode(CodecByteBuffer* input, CodecByteBuffer* output, void* state) {
  auto* coder = static_cast<AdpcmCoder*>(state);
  output->position = 0;
  input->position = 0;
  const uint64_t codes =
      (static_cast<uint64_t>(coder->unpackCount) + uint64_t{input->length} * 8) /
      static_cast<uint64_t>(coder->codeSize);
  if (codes > UINT32_MAX / 2 ||
      !codec_detail::ReserveOutput(output, static_cast<uint32_t>(codes), 2)) {
    output->length = 0;
    return kCodecNoMemory;
  }
  switch (coder->codeSize) {
    case 3: DecodeBlock<Rate24>(input, output, coder); break;
    case 5: DecodeBlock<Rate40>(input, output, coder); break;
    default: DecodeBlock<Rate32>(input, output, coder); break;
  }
  output->length = output->position;
  return kCodecOk;
}
