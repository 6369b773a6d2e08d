// The 44-byte WAV header that recording writes, and the check of a WAV file before it is sent.
// Portable C++ (no platform headers), so both are also tested natively under the sanitizers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

constexpr uint32_t kWavHeaderBytes = 44;

struct WavFormat {
  uint16_t formatTag = 1;
  uint16_t channels = 1;
  uint32_t samplesPerSecond = 8000;
  uint16_t bitsPerSample = 16;
};

// "RIFF", 36 + dataBytes, "WAVE", a 16-byte "fmt " chunk of `format` (bytes per second and block
// alignment follow from it), "data", dataBytes. Sizes saturate at 32 bits.
void BuildWavHeader(const WavFormat& format, uint64_t dataBytes, uint8_t header[kWavHeaderBytes]);

// Why a file cannot be sent, or kOk.
enum class WavProblem {
  kOk,
  kNotRiffWave,      // no "RIFF" ... "WAVE" at the start
  kNoFormatChunk,    // no "fmt " chunk before "data", or one shorter than 16 bytes
  kNotPcm,           // format tag other than 1
  kNotMono,          // channels other than 1
  kNot16Bits,        // bits per sample other than 16, or a block alignment other than 2
  kUnsupportedRate,  // neither 8000 nor 16000 Hz
  kNoDataChunk,      // the chunks end without "data"
  kChunkBeyondFile,  // a chunk before the data runs past the end of the file
};

// Where the samples are, for a file that passed.
struct WavPcmLayout {
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t samplesPerSecond = 0;
  uint16_t bitsPerSample = 0;
  uint64_t dataOffset = 0;
  uint64_t dataBytes = 0;  // whole frames of what the file holds, however much more the chunk claims
};

// Reads up to `n` bytes at `offset` into `out`; returns the count read (fewer at the end).
using WavReadAt = std::function<size_t(uint64_t offset, void* out, size_t n)>;

// Walks the chunks of a file of `fileBytes`: RIFF/WAVE, then chunk by chunk (each size checked
// against the file, odd sizes padded) until "data", which is taken as far as the file holds it. `layout` is filled as far as it was read, so a
// refusal can name the field (the format tag of a non-PCM file).
WavProblem InspectWav(uint64_t fileBytes, const WavReadAt& readAt, WavPcmLayout* layout);

// A line for the log.
const char* WavProblemText(WavProblem problem);
