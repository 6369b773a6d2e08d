/*
 * Writes the fixed header for a recording and walks the chunks of an existing file to find its
 * samples. Both directions use the same byte-by-byte little-endian helpers, so neither depends on
 * the host's byte order or on alignment. The walk reads only through the callback and keeps its
 * position in local variables; the format chunk fills the layout and has to pass before a data
 * chunk is accepted, and the first refusal ends the walk.
 */
#include "engine/WavFile.h"

#include <algorithm>
#include <cstring>

namespace {

void Put16(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* at, uint32_t v) {
  Put16(at, v);
  Put16(at + 2, v >> 16);
}

uint32_t Get16(const uint8_t* at) { return at[0] | (uint32_t{at[1]} << 8); }
uint32_t Get32(const uint8_t* at) { return Get16(at) | (Get16(at + 2) << 16); }

uint32_t Saturate32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

}  // namespace

void BuildWavHeader(const WavFormat& format, uint64_t dataBytes, uint8_t header[kWavHeaderBytes]) {
  const uint32_t blockAlign = uint32_t{format.bitsPerSample} * format.channels / 8;
  memcpy(header, "RIFF", 4);
  // The 36 counts what follows this field besides the samples: 4 bytes of "WAVE", 24 of the format
  // chunk and 8 of the data chunk's header.
  Put32(header + 4, Saturate32(dataBytes + 36));
  memcpy(header + 8, "WAVEfmt ", 8);
  Put32(header + 16, 16);
  Put16(header + 20, format.formatTag);
  Put16(header + 22, format.channels);
  Put32(header + 24, format.samplesPerSecond);
  Put32(header + 28, Saturate32(uint64_t{format.samplesPerSecond} * format.bitsPerSample * format.channels / 8));
  Put16(header + 32, blockAlign);
  Put16(header + 34, format.bitsPerSample);
  memcpy(header + 36, "data", 4);
  Put32(header + 40, Saturate32(dataBytes));
}

WavProblem InspectWav(uint64_t fileBytes, const WavReadAt& readAt, WavPcmLayout* layout) {
  *layout = WavPcmLayout{};
  uint8_t riff[12];
  if (fileBytes < sizeof riff || readAt(0, riff, sizeof riff) != sizeof riff || memcmp(riff, "RIFF", 4) != 0 ||
      memcmp(riff + 8, "WAVE", 4) != 0)
    return WavProblem::kNotRiffWave;

  bool haveFormat = false;
  uint64_t at = sizeof riff;
  for (;;) {
    uint8_t chunk[8];
    // Checking that the chunk header fits also keeps the subtraction for `held` below from
    // wrapping.
    if (at + sizeof chunk > fileBytes || readAt(at, chunk, sizeof chunk) != sizeof chunk)
      return haveFormat ? WavProblem::kNoDataChunk : WavProblem::kNoFormatChunk;
    const uint64_t size = Get32(chunk + 4);
    const uint64_t body = at + sizeof chunk;
    const uint64_t held = fileBytes - body;
    // Handled before the size check below, because an oversized claim is tolerated for the data
    // chunk alone.
    if (memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) return WavProblem::kNoFormatChunk;
      // A file written while streaming, or cut short, claims more than it holds (often 0xFFFFFFFF):
      // what it holds is sent.
      layout->dataOffset = body;
      // Clearing the lowest bit drops half a sample: a claim of 0xFFFFFFFF with 1001 bytes held
      // gives 1000.
      layout->dataBytes = (size < held ? size : held) & ~uint64_t{1};  // whole 16-bit frames
      return WavProblem::kOk;
    }
    if (size > held) return WavProblem::kChunkBeyondFile;

    if (memcmp(chunk, "fmt ", 4) == 0) {
      uint8_t fmt[16];
      if (size < sizeof fmt || readAt(body, fmt, sizeof fmt) != sizeof fmt) return WavProblem::kNoFormatChunk;
      layout->formatTag = static_cast<uint16_t>(Get16(fmt));
      layout->channels = static_cast<uint16_t>(Get16(fmt + 2));
      layout->samplesPerSecond = Get32(fmt + 4);
      layout->bitsPerSample = static_cast<uint16_t>(Get16(fmt + 14));
      const uint32_t blockAlign = Get16(fmt + 12);
      if (layout->formatTag != 1) return WavProblem::kNotPcm;
      if (layout->channels != 1) return WavProblem::kNotMono;
      if (layout->bitsPerSample != 16 || blockAlign != 2) return WavProblem::kNot16Bits;
      if (layout->samplesPerSecond != 8000 && layout->samplesPerSecond != 16000) return WavProblem::kUnsupportedRate;
      haveFormat = true;
    }
    // An odd chunk is followed by a pad byte, so size 5 advances by 6. Each round moves at least
    // the 8 header bytes forward, which ends the loop.
    at = body + size + (size & 1);
  }
}

const char* WavProblemText(WavProblem problem) {
  switch (problem) {
    case WavProblem::kOk: return "valid";
    case WavProblem::kNotRiffWave: return "not a RIFF/WAVE file";
    case WavProblem::kNoFormatChunk: return "no complete 'fmt ' chunk before the data";
    case WavProblem::kNotPcm: return "not raw PCM data";
    case WavProblem::kNotMono: return "not one channel";
    case WavProblem::kNot16Bits: return "not 16 bits per sample";
    case WavProblem::kUnsupportedRate: return "unsupported sample rate";
    case WavProblem::kNoDataChunk: return "no 'data' chunk";
    case WavProblem::kChunkBeyondFile: return "a chunk runs past the end of the file";
  }
  return "unknown";
}
