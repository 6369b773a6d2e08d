#include "CodecTestSupport.h"

#include <cmath>
#include <random>

namespace codec_test {

std::vector<int16_t> SweepWithNoise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 600.0);
  std::vector<int16_t> s(n);
  double phase = 0;
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(n);
    phase += 2 * M_PI * (100.0 + 3700.0 * t) / 8000.0;  // 100 Hz up to 3.8 kHz
    const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 3.0 * t);
    double v = 30000.0 * envelope * std::sin(phase) + noise(rng);
    if (v > 32767) v = 32767;
    if (v < -32768) v = -32768;
    s[i] = static_cast<int16_t>(std::lround(v));
  }
  return s;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng() & 0xFF);
  return b;
}

}  // namespace codec_test
