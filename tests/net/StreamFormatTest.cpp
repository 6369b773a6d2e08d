/*
 * Drives the header and format parsers of the stream code from tables, where each row pairs a text
 * with the expected result and output. In several tests the output variable starts from a marker
 * value, so a row also shows whether refused input leaves it alone. The small readers for type,
 * length, sample rate and key values come first; ParsePartFormat and ParseStreamContentType then
 * take whole type lines and fill a StreamFormat. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/StreamFormat.h"

namespace {

// Passes size(), so the terminating zero is not among the bytes searched.
HRESULT ContentTypeOf(const std::string& header, LONG* code) {
  return ReadContentType(header.data(), header.size(), code);
}

}  // namespace

// An unlisted type such as video/h264 still succeeds, with code 0; only a header that is not found
// fails. The name matches with either case of the "t" in "type", but not with a lowercase first
// letter.
TEST(ReadContentType, CodesOfPartHeaders) {
  struct Case {
    const char* header;
    HRESULT hr;
    LONG code;
  } cases[] = {
      {"Content-Type: audio/basic\r\n\r\n", S_OK, 3},
      {"Content-Type:     audio/basic\r\n\r\n", S_OK, 3},
      {"Content-type: audio/basic\r\n\r\n", S_OK, 3},
      {"content-type: audio/basic\r\n\r\n", E_FAIL, -7},
      {"Content-Type: audio/G726-32\r\n", S_OK, 4},
      {"Content-Type: audio/32KADPCM\r\n", S_OK, 4},
      {"Content-Type: audio/G726-24\r\n", S_OK, 5},
      {"Content-Type: audio/G723\r\n", S_OK, 5},
      {"Content-Type: audio/mpeg4-generic; config=1190\r\n", S_OK, 6},
      {"Content-Type: image/jpeg\r\n", S_OK, 1},
      {"Content-Type: text/plain\r\n", S_OK, 2},
      {"Content-Type: video/h264\r\n", S_OK, 0},
      // The value is cut at the line end: a type on a later line does not count.
      {"Content-Type: x/y\r\nX-Note: audio/basic\r\n", S_OK, 0},
      {"Content-Type audio/basic", E_FAIL, -7},
      {"Content-Length: 12\r\n\r\n", E_FAIL, -7},
  };
  for (const Case& c : cases) {
    // Reset for each row, so the failing rows prove that the output is not written.
    LONG code = -7;
    EXPECT_EQ(ContentTypeOf(c.header, &code), c.hr) << c.header;
    EXPECT_EQ(code, c.code) << c.header;
  }
  LONG code = 0;
  EXPECT_EQ(ReadContentType(nullptr, 4, &code), E_INVALIDARG);
}

// The largest accepted length is 1048576 (2^20); one more is refused. 4294967296 is 2^32, which
// would wrap to 0 in a 32-bit ULONG, so its row catches a conversion that drops the high bits.
TEST(ReadContentLength, SaneLengthsOnly) {
  struct Case {
    const char* header;
    HRESULT hr;
    ULONG length;
  } cases[] = {
      {"Content-Type: audio/basic\r\nContent-Length: 240\r\n\r\n", S_OK, 240},
      {"Content-Length:\t 7\r\n", S_OK, 7},
      {"Content-Length: 1048576\r\n", S_OK, 1048576},
      {"Content-length: 240\r\n", E_FAIL, 99},
      {"Content-Length 240\r\n", E_FAIL, 99},
      // Present but not a sane length: refused, never taken as a size.
      {"Content-Length: -1\r\n", kBadContentLength, 99},
      {"Content-Length: x\r\n", kBadContentLength, 99},
      {"Content-Length: \r\n", kBadContentLength, 99},
      {"Content-Length: 1048577\r\n", kBadContentLength, 99},
      {"Content-Length: 4294967296\r\n", kBadContentLength, 99},
      {"Content-Length: 99999999999999999999\r\n", kBadContentLength, 99},
  };
  for (const Case& c : cases) {
    ULONG length = 99;
    EXPECT_EQ(ReadContentLength(c.header, std::strlen(c.header), &length), c.hr) << c.header;
    EXPECT_EQ(length, c.length) << c.header;
  }
  // The search never runs past the bytes given, even without a terminator.
  const char unterminated[] = {'C', 'o', 'n', 't', 'e', 'n', 't', '-', 'L', 'e', 'n', 'g', 't', 'h', ':', '5', '5'};
  ULONG length = 0;
  // Sixteen bytes cover "Content-Length:" (15) and the first '5'. A result of 55 would mean that
  // the seventeenth byte was read.
  EXPECT_EQ(ReadContentLength(unterminated, 16, &length), S_OK);
  EXPECT_EQ(length, 5u);
}

// The size sits in the upper 13 bits of the second big-endian 16-bit word: 0x05C8 is 1480, and
// 1480 >> 3 is 185. With 0xFFFF the same shift gives the maximum, 8191.
TEST(ParseAULength, ThirteenHighBitsOfTheAuHeader) {
  const BYTE section[] = {0x00, 0x10, 0x05, 0xC8};
  ULONG size = 0;
  EXPECT_EQ(ParseAULength(section, &size), S_OK);
  EXPECT_EQ(size, 185u);
  const char header[] = "Content-Type: audio/mpeg4-generic\r\n\r\n\x00\x10\xff\xff";
  // The header text is 37 bytes long including its blank line, so the section starts at offset 37,
  // just past the length passed in.
  EXPECT_EQ(ReadAULength(header, 37, &size), S_OK);
  EXPECT_EQ(size, 8191u);
  EXPECT_EQ(ReadAULength(header, 0, &size), E_INVALIDARG);
}

// The index is the four bits after the first five. 0x1190 is 00010 0011 0010000 in binary, so the
// index is 3 and the rate 48000. In 17800fa000 the index is 15, and the following 24 bits hold
// 0x001F40, which is 8000; "1780" ends before those bits and gives 0.
TEST(AACConfigToSampleRate, FrequencyIndexTable) {
  struct Case {
    const char* config;
    ULONG rate;
  } cases[] = {
      {"1190", 48000}, {"1588", 8000}, {"1388", 22050}, {"1208", 44100}, {"1608", 7350},
      {"1290", 32000}, {"11g0", 0},    {"1", 0},        {"", 0},         {"1190zz", 0},
      // Index 13 and 14 are reserved; 15 takes an explicit 24-bit rate from the next bytes.
      {"1680", 0},     {"1700", 0},    {"17800fa000", 8000}, {"1780", 0},
      // An odd last digit is the high half of a last byte.
      {"119", 48000},
  };
  // A bad digit voids the whole text: "1190zz" gives 0 although its first two bytes already hold
  // the index.
  for (const Case& c : cases) EXPECT_EQ(AACConfigToSampleRate(c.config), c.rate) << c.config;
  EXPECT_EQ(AACConfigToSampleRate(nullptr), 0u);
}

// A successful call moves the pointer past the digits it used, so calls can be chained; a failed
// one leaves it on the offending byte. A lone last digit counts as the high half, so "7" gives
// 0x70.
TEST(HexByteValue, AdvancesOnlyOnSuccess) {
  const char* text = "a5x";
  unsigned v = 0;
  EXPECT_TRUE(HexByteValue(&text, &v));
  EXPECT_EQ(v, 0xA5u);
  EXPECT_FALSE(HexByteValue(&text, &v));
  EXPECT_EQ(*text, 'x');
  const char* odd = "7";
  EXPECT_TRUE(HexByteValue(&odd, &v));
  EXPECT_EQ(v, 0x70u);
  const char* bad = "7x";
  EXPECT_FALSE(HexByteValue(&bad, &v));
  EXPECT_EQ(*bad, '7');
}

// The size grows in steps with the rate: 11025 and 12000 share 180. A rate of 0 gets the same 1024
// as 64000.
TEST(SampleSizeForBitrate, Table) {
  struct Case {
    ULONG rate, bytes;
  } cases[] = {{8000, 128}, {11025, 180}, {12000, 180}, {16000, 256}, {22050, 380},
               {24000, 380}, {32000, 512}, {64000, 1024}, {0, 1024}};
  for (const Case& c : cases) EXPECT_EQ(SampleSizeForBitrate(&c.rate), c.bytes) << c.rate;
}

// The key is found even inside a longer name: "type" matches the end of "streamtype" and yields 5.
TEST(GetFmtpValue, ValueAfterTheKey) {
  struct Case {
    const char* text;
    const char* key;
    bool found;
    const char* value;
  } cases[] = {
      {"audio/mpeg4-generic; config=1190; bitrate=32000", "config", true, "1190"},
      {"audio/mpeg4-generic; config=1190; bitrate=32000", "bitrate", true, "32000"},
      {"a;streamtype=5", "type", true, "5"},
      {"a; mode=x", "config", false, ""},
      // A key at the very end has no value; nothing past the text is read.
      {"a; config", "config", true, ""},
      {"a; config=", "config", true, ""},
  };
  for (const Case& c : cases) {
    std::string value = "unchanged";
    EXPECT_EQ(GetFmtpValue(c.text, c.key, &value), c.found) << c.text;
    if (c.found) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

// For mpeg4-generic, bits carries the bitrate and the size follows from it: 32000 gives 512.
// Without a bitrate, bits stays 16 and the size stays at the 256 passed in. An unreadable config
// gives rate 0 but does not fail the parse.
TEST(ParseFormat, AnnouncementOfPartHeadersAndStreamTypes) {
  struct Case {
    const char* contentType;
    HRESULT hr;
    LONG code, rate, bits, partSize, streamSize;
  } cases[] = {
      {"audio/basic", S_OK, 3, 8000, 16, 256, 240},
      {"audio/G726-32", S_OK, 4, 8000, 16, 256, 120},
      {"audio/32KADPCM", S_OK, 4, 8000, 16, 256, 120},
      {"audio/G726-24", S_OK, 5, 8000, 16, 256, 90},
      {"audio/G723", S_OK, 5, 8000, 16, 256, 90},
      {"audio/mpeg4-generic; config=1190; bitrate=32000", S_OK, 6, 48000, 32000, 512, 512},
      {"audio/mpeg4-generic; config=1588", S_OK, 6, 8000, 16, 256, 256},
      {"audio/mpeg4-generic; config=zz; bitrate=7", S_OK, 6, 0, 7, 1024, 1024},
      {"image/jpeg", E_FAIL, 0, 8000, 16, 256, 256},
  };
  for (const Case& c : cases) {
    std::string header = std::string("Content-Type:  ") + c.contentType + "\r\nContent-Length: 10\r\n\r\n";
    StreamFormat f;
    EXPECT_EQ(ParsePartFormat(header.data(), header.size(), 256, &f), c.hr) << c.contentType;
    if (c.hr == S_OK) {
      EXPECT_EQ(f.contentCode, c.code) << c.contentType;
      EXPECT_EQ(f.sampleRate, c.rate) << c.contentType;
      EXPECT_EQ(f.bits, c.bits) << c.contentType;
      EXPECT_EQ(f.sampleSize, c.partSize) << c.contentType;
    }
    StreamFormat s;
    // The stream parser takes only the header's value, so the field name is left off; the leading
    // blanks and line end must be tolerated.
    std::string value = std::string("  ") + c.contentType + "\r\n";
    EXPECT_EQ(ParseStreamContentType(value.c_str(), 256, &s), c.hr) << c.contentType;
    // Checked on failure too: image/jpeg must leave code 0 here, although ReadContentType knows it
    // as 1.
    EXPECT_EQ(s.contentCode, c.code) << c.contentType;
    if (c.hr == S_OK) {
      EXPECT_EQ(s.sampleRate, c.rate) << c.contentType;
      EXPECT_EQ(s.bits, c.bits) << c.contentType;
      EXPECT_EQ(s.sampleSize, c.streamSize) << c.contentType;
    }
  }
  StreamFormat f;
  EXPECT_EQ(ParsePartFormat("X: y\r\n\r\n", 8, 256, &f), E_FAIL);
}

// Each token adds its bits: G711 gives 0x1 and G726 adds 0xC, which makes 0xD. Blanks are not
// trimmed, so in "G711, G726" the second token is unknown and adds nothing.
TEST(ParseEncoderList, MaskOfKnownTokens) {
  struct Case {
    const char* list;
    ULONG mask;
  } cases[] = {
      {"G711,G726", 0xD}, {"g711_alaw", 0x2}, {"G711, G726", 0x1}, {"ZELK-MULAW-128,G721,G723", 0x1C},
      {"", 0},            {",,G711,", 0x1},   {"AAC", 0},
  };
  for (const Case& c : cases) {
    // Starts with bits set, so a list without known tokens must clear the mask rather than leave
    // it.
    ULONG mask = 0xFFFF;
    EXPECT_EQ(ParseEncoderList(c.list, &mask), c.mask) << c.list;
    EXPECT_EQ(mask, c.mask) << c.list;
  }
}

// Names match in any case, and a list without an audio value keeps the flag as it was. In
// "audio=0&AUDIO=1" the second entry wins.
TEST(ParseAudioParameter, LastAudioEntryDecides) {
  struct Case {
    const char* list;
    bool before, after;
  } cases[] = {
      {"video=1&audio=0", true, false}, {"audio=1", false, true}, {"Audio=yes", false, true},
      {"resolution=4CIF", true, true},  {"audio", false, false},  {"audio=0&AUDIO=1", false, true},
  };
  for (const Case& c : cases) {
    bool flag = c.before;
    EXPECT_EQ(ParseAudioParameter(c.list, &flag), c.after) << c.list;
    EXPECT_EQ(flag, c.after) << c.list;
  }
}
