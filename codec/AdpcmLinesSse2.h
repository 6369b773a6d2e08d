// The G.726 predictor's coefficients and delay lines in two SSE2 registers, for the block loops
// of G726.cpp (which includes this after its ScalarLines, whose steps these repeat exactly).
//
// The record keeps A1, A2, B1 ... B6 and DQ1 ... DQ6, SR1, SR2 next to each other, so each set
// is one 16-byte register: `coefficients` and `signals`. They stay in registers from sample to
// sample and go back to the record at the end of a block; loading them from the record every
// sample would wait on the element stores of the update before it. Rotating the coefficients by
// one 32-bit lane pairs Bk with DQk and Ak with SRk for the eight FMULT products.
//
// SSE2 has no per-lane bit scan or variable shift, so both go through single precision, where
// they are exact: a magnitude below 2^13 converts exactly, its float exponent is its bit length
// less one and its top five fraction bits are the mantissa bits below the leading one; and the
// product mantissa (below 2^8) times 2^WANEXP (-19 ... 9) is exact, so truncating it gives the
// integer shift left or right.
#pragma once

#include <cstddef>
#include <emmintrin.h>

static_assert(offsetof(AdpcmCoder, B) == offsetof(AdpcmCoder, A) + 4, "A1 A2 B1..B6 in a row");
static_assert(offsetof(AdpcmCoder, SR) == offsetof(AdpcmCoder, DQ) + 12, "DQ1..DQ6 SR1 SR2");

namespace {

class AdpcmLinesSse2 {
 public:
  explicit AdpcmLinesSse2(AdpcmCoder& c)
      : c_(c),
        coefficients_(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c.A))),
        signals_(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c.DQ))) {}

  // ACCUM over the eight FMULT products.
  ADPCM_INLINE Estimate Predict() const {
    const __m128i zero = _mm_setzero_si128();
    const __m128i coef = _mm_shuffle_epi32(coefficients_, _MM_SHUFFLE(0, 3, 2, 1));  // B1..B6 A1 A2
    const __m128i sig = signals_;

    // The coefficient's magnitude: An > 0 ? An : (-An) AND 0x1FFF, with An = coefficient >> 2.
    const __m128i an = _mm_srai_epi16(coef, 2);
    const __m128i positive = _mm_cmpgt_epi16(an, zero);
    const __m128i negated = _mm_and_si128(_mm_sub_epi16(zero, an), _mm_set1_epi16(0x1FFF));
    const __m128i anmag =
        _mm_or_si128(_mm_and_si128(positive, an), _mm_andnot_si128(positive, negated));

    // Exponent and mantissa of the magnitude from its single-precision bits. Zero has float
    // bits 0: its exponent comes out as the floor -6 and its mantissa as 32, as FMULT says.
    const __m128i flo = _mm_castps_si128(_mm_cvtepi32_ps(_mm_unpacklo_epi16(anmag, zero)));
    const __m128i fhi = _mm_castps_si128(_mm_cvtepi32_ps(_mm_unpackhi_epi16(anmag, zero)));
    const __m128i biased = _mm_packs_epi32(_mm_srli_epi32(flo, 23), _mm_srli_epi32(fhi, 23));
    const __m128i anexp =
        _mm_max_epi16(_mm_sub_epi16(biased, _mm_set1_epi16(127 + 5)), _mm_set1_epi16(-6));
    const __m128i top = _mm_packs_epi32(_mm_srli_epi32(flo, 18), _mm_srli_epi32(fhi, 18));
    const __m128i anmant =
        _mm_or_si128(_mm_and_si128(top, _mm_set1_epi16(31)), _mm_set1_epi16(32));

    // The product's exponent and mantissa.
    const __m128i srexp = _mm_and_si128(_mm_srai_epi16(sig, 6), _mm_set1_epi16(15));
    const __m128i srmant = _mm_and_si128(sig, _mm_set1_epi16(0x3F));
    const __m128i wanexp = _mm_sub_epi16(_mm_add_epi16(anexp, srexp), _mm_set1_epi16(13));
    const __m128i wanmant = _mm_srli_epi16(
        _mm_add_epi16(_mm_mullo_epi16(anmant, srmant), _mm_set1_epi16(0x30)), 4);

    // Sign of each product: An and SRn differ in sign.
    const __m128i negative = _mm_srai_epi16(_mm_xor_si128(an, sig), 15);

    const __m128i lo = Scale(_mm_unpacklo_epi16(wanmant, zero), _mm_unpacklo_epi16(wanexp, wanexp),
                             _mm_unpacklo_epi16(negative, negative));
    const __m128i hi = Scale(_mm_unpackhi_epi16(wanmant, zero), _mm_unpackhi_epi16(wanexp, wanexp),
                             _mm_unpackhi_epi16(negative, negative));

    // lo holds the products of B1..B4, hi those of B5, B6, A1, A2.
    const __m128i zeroPart = _mm_add_epi32(lo, _mm_unpacklo_epi64(hi, zero));
    const __m128i z2 =
        _mm_add_epi32(zeroPart, _mm_shuffle_epi32(zeroPart, _MM_SHUFFLE(1, 0, 3, 2)));
    const __m128i z1 = _mm_add_epi32(z2, _mm_shuffle_epi32(z2, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m128i pole = _mm_add_epi32(hi, _mm_shuffle_epi32(hi, _MM_SHUFFLE(2, 3, 0, 1)));
    const int32_t sezi = static_cast<int16_t>(_mm_cvtsi128_si32(z1));  // a 16-bit signal
    const int32_t polePart = _mm_cvtsi128_si32(_mm_shuffle_epi32(pole, _MM_SHUFFLE(3, 2, 3, 2)));
    const int32_t sei = static_cast<int16_t>(sezi + polePart);
    return Estimate{sezi >> 1, sei >> 1};
  }

  // UPB and XOR on lanes B1 ... B6, then the A1 and A2 that the scalar code has just set.
  template <int32_t LeakShift>
  ADPCM_INLINE void UpdateCoefficients(bool tr, int32_t dq, int32_t gain) {
    const __m128i dqk = _mm_slli_si128(signals_, 4);  // DQ1..DQ6 under B1..B6
    const __m128i differ =
        _mm_srai_epi16(_mm_xor_si128(_mm_set1_epi16(static_cast<int16_t>(dq)), dqk), 15);
    const __m128i g = _mm_set1_epi16(static_cast<int16_t>(gain));
    const __m128i move = _mm_sub_epi16(_mm_xor_si128(g, differ), differ);  // +gain or -gain
    const __m128i b = _mm_add_epi16(
        _mm_sub_epi16(coefficients_, _mm_srai_epi16(coefficients_, LeakShift)), move);
    __m128i all = tr ? _mm_setzero_si128() : b;
    all = _mm_insert_epi16(all, c_.A[0], 0);
    coefficients_ = _mm_insert_epi16(all, c_.A[1], 1);
  }

  // The delay lines take the new DQ1 and SR1: DQ moves up one lane, SR1 becomes SR2.
  ADPCM_INLINE void Shift(int32_t dq1, int32_t sr1) {
    const __m128i moved = _mm_slli_si128(signals_, 2);  // lane 7 is now the old SR1
    signals_ = _mm_insert_epi16(_mm_insert_epi16(moved, dq1, 0), sr1, 6);
  }

  void Store() {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c_.A), coefficients_);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c_.DQ), signals_);
  }

 private:
  // Four products: (mantissa * 2^exponent) truncated, masked to 15 bits, with the sign applied.
  // `exponent` and `negative` arrive as 16-bit values doubled into 32-bit lanes.
  ADPCM_INLINE static __m128i Scale(__m128i mantissa, __m128i exponent, __m128i negative) {
    const __m128i e = _mm_srai_epi32(exponent, 16);
    const __m128 power =
        _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(e, _mm_set1_epi32(127)), 23));
    const __m128i product = _mm_and_si128(
        _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(mantissa), power)), _mm_set1_epi32(0x7FFF));
    const __m128i sign = _mm_srai_epi32(negative, 16);
    return _mm_sub_epi32(_mm_xor_si128(product, sign), sign);
  }

  AdpcmCoder& c_;
  __m128i coefficients_;  // A1 A2 B1 ... B6
  __m128i signals_;       // DQ1 ... DQ6 SR1 SR2
};

}  // namespace
