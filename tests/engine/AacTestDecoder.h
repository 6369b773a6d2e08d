// The fixed "decoding" of the AAC test decoder: 2048 bytes (1024 samples) of 16-bit PCM for any
// part, a function of its bytes that the tests repeat.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

inline std::string AacTestDecode(const std::string& part) {
  std::string pcm(2048, '\0');
  for (size_t i = 0; i < 1024; ++i) {
    const int16_t sample =
        static_cast<int16_t>((static_cast<unsigned char>(part[i % part.size()]) - 128) * 200 + static_cast<int>(i));
    std::memcpy(&pcm[2 * i], &sample, 2);
  }
  return pcm;
}

// The test decoder's switches, exported by name: a pause inside every ProcessOutput, the number of
// ProcessOutput calls running now, and how many decoders lost their last reference while a call was
// still running on them (the decoder is then left, not deleted, and the count shows the fault).
using AacTestDecoderSetOutputPauseFn = void(__stdcall*)(long ms);
using AacTestDecoderCountFn = long(__stdcall*)();
