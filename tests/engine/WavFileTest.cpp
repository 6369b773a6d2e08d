// The WAV header that recording writes and the check that file transmission makes, natively under
// the sanitizers: every chunk size is checked against the file before it is followed.
#include "engine/WavFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Builds small WAV images in memory and checks what BuildWavHeader writes and InspectWav accepts.
// Strings nest: Le16 and Le32 give field bytes, Chunk puts an id and size before a body, and Fmt
// and Riff make the chunks a case joins together. Inspect then hands the finished string to
// InspectWav through a bounded read callback and returns its verdict and layout. Le16 and Le32
// copy the value's bytes in host order, so the images are right only on a little-endian machine.
std::string Le32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string Le16(uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); }

// The size field is given apart from the body, so a case can claim more bytes than follow, such as
// 5000 over 1000. No pad byte is added after an odd body; a case that needs one appends it itself.
std::string Chunk(const char* id, const std::string& body, uint32_t size) { return std::string(id, 4) + Le32(size) + body; }
std::string Chunk(const char* id, const std::string& body) { return Chunk(id, body, static_cast<uint32_t>(body.size())); }

// The block alignment is a parameter of its own so that a case can contradict channels and bits:
// mono 16-bit with alignment 4 instead of 2.
std::string Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t align) {
  return Chunk("fmt ", Le16(tag) + Le16(channels) + Le32(rate) + Le32(rate * align) + Le16(align) + Le16(bits));
}
std::string Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  // The consistent alignment: one channel of 16 bits gives 1 * 16 / 8 = 2 bytes a frame.
  return Fmt(tag, channels, rate, bits, static_cast<uint16_t>(channels * bits / 8));
}

std::string Riff(const std::string& chunks) { return Chunk("RIFF", "WAVE" + chunks); }

// The file is read only through the callback, each read bounded by the file: an overrun in the
// walk shows as a read past the end (ASan sees the copy).
WavProblem Inspect(const std::string& file, WavPcmLayout* layout) {
  return InspectWav(file.size(),
                    [&](uint64_t at, void* out, size_t n) -> size_t {
                      // This must come before the subtraction below: with an offset past the end,
                      // the unsigned difference would wrap to a huge count.
                      if (at >= file.size()) return 0;
                      // A read across the end comes back short: 8 bytes asked at offset 36 of a
                      // 40-byte file give 4.
                      const size_t take = std::min<uint64_t>(n, file.size() - at);
                      memcpy(out, file.data() + at, take);
                      return take;
                    },
                    layout);
}

}  // namespace

TEST(WavHeaderTest, FieldsFollowTheFormatAndTheDataSize) {
  uint8_t h[kWavHeaderBytes];
  BuildWavHeader({1, 2, 8000, 16}, 48000, h);
  const std::string header(reinterpret_cast<char*>(h), sizeof h);
  EXPECT_EQ(header.substr(0, 4), "RIFF");
  // The RIFF size leaves out its own 8-byte id and size but counts the other 36 header bytes:
  // 48000 + 36 = 48036.
  EXPECT_EQ(header.substr(4, 4), Le32(48036));
  EXPECT_EQ(header.substr(8, 8), "WAVEfmt ");
  // Stereo 16-bit makes a frame of 4 bytes, hence 8000 * 4 = 32000 bytes a second.
  EXPECT_EQ(header.substr(16, 20), Le32(16) + Le16(1) + Le16(2) + Le32(8000) + Le32(32000) + Le16(4) + Le16(16));
  EXPECT_EQ(header.substr(36, 8), "data" + Le32(48000));
  // What the header says is read back as it was written.
  WavPcmLayout layout;
  BuildWavHeader({1, 1, 16000, 16}, 6, h);
  // The six letters stand in for three 16-bit samples, so the file really holds the 6 data bytes
  // its header announces.
  EXPECT_EQ(Inspect(std::string(reinterpret_cast<char*>(h), sizeof h) + "abcdef", &layout), WavProblem::kOk);
  EXPECT_EQ(layout.samplesPerSecond, 16000u);
  EXPECT_EQ(layout.dataOffset, 44u);
  EXPECT_EQ(layout.dataBytes, 6u);
  // Sizes beyond 32 bits saturate instead of wrapping to a small number.
  BuildWavHeader({1, 1, 8000, 16}, 0x1'0000'0010ull, h);
  // Plain truncation would leave 0x10 here, a believable 16 bytes of data.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h) + 40, 4), Le32(0xFFFFFFFFu));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h) + 4, 4), Le32(0xFFFFFFFFu));
}

TEST(WavInspectTest, AcceptsOnlyMono16BitPcmAt8Or16kHzAndTakesTheDataTheFileHolds) {
  const std::string data(1000, '\x11');
  struct Case {
    const char* name;
    std::string file;
    WavProblem problem;
    // Where the samples start: 12 bytes of RIFF header, 24 of fmt chunk and 8 of data header make
    // 44. A 3-byte LIST chunk with its header and pad adds 12, giving 56; an fmt body of 18 bytes
    // gives 46.
    uint64_t dataOffset;
    // Whole 2-byte frames present in the file, whatever the chunk claims: 999 bytes count as 998.
    uint64_t dataBytes;
  } cases[] = {
      {"8 kHz", Riff(Fmt(1, 1, 8000, 16) + Chunk("data", data)), WavProblem::kOk, 44, 1000},
      {"16 kHz", Riff(Fmt(1, 1, 16000, 16) + Chunk("data", data)), WavProblem::kOk, 44, 1000},
      {"odd chunk padded", Riff(Chunk("LIST", "abc") + std::string(1, '\0') + Fmt(1, 1, 8000, 16) + Chunk("data", data)),
       WavProblem::kOk, 56, 1000},
      {"longer fmt chunk", Riff(Chunk("fmt ", Fmt(1, 1, 8000, 16).substr(8) + Le16(0)) + Chunk("data", data)),
       WavProblem::kOk, 46, 1000},
      {"odd data keeps whole frames", Riff(Fmt(1, 1, 8000, 16) + Chunk("data", data.substr(0, 999))), WavProblem::kOk,
       44, 998},
      {"not RIFF", "RIFX" + Riff(Fmt(1, 1, 8000, 16)).substr(4), WavProblem::kNotRiffWave, 0, 0},
      {"not WAVE", Chunk("RIFF", "AVI " + Fmt(1, 1, 8000, 16)), WavProblem::kNotRiffWave, 0, 0},
      {"empty", "", WavProblem::kNotRiffWave, 0, 0},
      {"float", Riff(Fmt(3, 1, 8000, 32) + Chunk("data", data)), WavProblem::kNotPcm, 0, 0},
      {"stereo", Riff(Fmt(1, 2, 8000, 16) + Chunk("data", data)), WavProblem::kNotMono, 0, 0},
      {"8 bits", Riff(Fmt(1, 1, 8000, 8) + Chunk("data", data)), WavProblem::kNot16Bits, 0, 0},
      {"block alignment 4", Riff(Fmt(1, 1, 8000, 16, 4) + Chunk("data", data)), WavProblem::kNot16Bits, 0, 0},
      {"11025 Hz", Riff(Fmt(1, 1, 11025, 16) + Chunk("data", data)), WavProblem::kUnsupportedRate, 0, 0},
      {"data before fmt", Riff(Chunk("data", data) + Fmt(1, 1, 8000, 16)), WavProblem::kNoFormatChunk, 0, 0},
      {"short fmt", Riff(Chunk("fmt ", std::string(14, '\0')) + Chunk("data", data)), WavProblem::kNoFormatChunk, 0, 0},
      {"truncated header", Riff(Fmt(1, 1, 8000, 16)).substr(0, 30), WavProblem::kChunkBeyondFile, 0, 0},
      // Data that claims more than the file holds (written while streaming, or cut short): what is there.
      {"truncated data", Riff(Fmt(1, 1, 8000, 16) + Chunk("data", data, 5000)), WavProblem::kOk, 44, 1000},
      {"streamed data size", Riff(Fmt(1, 1, 8000, 16) + Chunk("data", data, 0xFFFFFFFFu)), WavProblem::kOk, 44, 1000},
      {"truncated data in the middle of a frame", Riff(Fmt(1, 1, 8000, 16) + Chunk("data", data.substr(0, 999), 5000)),
       WavProblem::kOk, 44, 998},
      {"truncated before any sample", Riff(Fmt(1, 1, 8000, 16) + Chunk("data", "", 5000)), WavProblem::kOk, 44, 0},
      {"no fmt", Riff(Chunk("LIST", "abcd") + Chunk("data", data, 0xFFFFFFFFu)), WavProblem::kNoFormatChunk, 0, 0},
      {"chunk beyond the file", Riff(Chunk("LIST", "x", 0xFFFFFFF0u) + Fmt(1, 1, 8000, 16) + Chunk("data", data)),
       WavProblem::kChunkBeyondFile, 0, 0},
      {"no data", Riff(Fmt(1, 1, 8000, 16) + Chunk("LIST", "abcd")), WavProblem::kNoDataChunk, 0, 0},
      {"chunk header cut", Riff(Fmt(1, 1, 8000, 16) + "dat"), WavProblem::kNoDataChunk, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WavPcmLayout layout;
    EXPECT_EQ(Inspect(c.file, &layout), c.problem);
    // Refused files have no layout to compare; the zeros in their rows are only fillers.
    if (c.problem != WavProblem::kOk) continue;
    EXPECT_EQ(layout.dataOffset, c.dataOffset);
    EXPECT_EQ(layout.dataBytes, c.dataBytes);
  }
  WavPcmLayout layout;
  // The verdict is ignored here, since only the tag left in the layout matters.
  Inspect(Riff(Fmt(3, 1, 8000, 32)), &layout);
  EXPECT_EQ(layout.formatTag, 3) << "a refusal names the tag it found";
}
