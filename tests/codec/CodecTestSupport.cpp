/*
 * Builds repeatable codec test input from seeded generators and splits packed bytes back into
 * codes for comparison.
 */
#include "CodecTestSupport.h"

#include <cmath>
#include <random>

namespace codec_test {

constexpr double kPi = 3.14159265358979323846;

std::vector<int16_t> SweepWithNoise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 600.0);
  std::vector<int16_t> s(n);
  double phase = 0;
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(n);
    phase += 2 * kPi * (100.0 + 3700.0 * t) / 8000.0;  // 100 Hz up to 3.8 kHz
    const double envelope = 0.5 + 0.5 * std::sin(2 * kPi * 3.0 * t);
    double v = 30000.0 * envelope * std::sin(phase) + noise(rng);
    // Noise can push a peak past 16 bits, and the cast below would then wrap it to the other sign.
    if (v > 32767) v = 32767;
    if (v < -32768) v = -32768;
    s[i] = static_cast<int16_t>(std::lround(v));
  }
  return s;
}

std::vector<int16_t> Overloaded(size_t n, uint32_t seed) {
  const std::vector<uint8_t> r = RandomBytes(n, seed);
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i) {
    // Samples 0 to 399 are noise, 400 to 799 a square wave of period 16, and so on.
    if ((i / 400) % 2) {
      s[i] = (i / 8) % 2 ? 32767 : -32768;
    } else {
      s[i] = static_cast<int16_t>((r[i] - 128) * 256);
    }
  }
  return s;
}

std::vector<int> UnpackCodes(const std::vector<uint8_t>& bytes, int n) {
  std::vector<int> codes;
  uint32_t reg = 0;
  int count = 0;
  for (uint8_t b : bytes) {
    // Fewer than n bits are left over here, so the new byte goes above them. With n = 3, 0xC5
    // gives 5, then 0, and leaves bits 11 for the next byte.
    reg |= uint32_t{b} << count;
    count += 8;
    while (count >= n) {
      codes.push_back(static_cast<int>(reg & ((1u << n) - 1)));
      reg >>= n;
      count -= n;
    }
  }
  return codes;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng() & 0xFF);
  return b;
}

}  // namespace codec_test
