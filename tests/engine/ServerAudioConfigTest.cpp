// The configuration parse on its own: what each kind of answer line does to the record.
#include <gtest/gtest.h>

#include "engine/ServerAudioConfig.h"

namespace {

// Everything one parse produces: the record, the lists handed on, the parameter names, and whether
// the answer was in the old form.
struct Parsed {
  ServerAudioConfig config;
  ConfigListsFound lists;
  ServerParameterNames names;
  bool oldForm;
};

// Parses into a copy of start, so a test can give the record values beforehand and see which of
// them survive. The source is the one whose "root.Audio.<source>." lines apply.
Parsed Parse(const std::string& text, const std::string& source = "A0", ServerAudioConfig start = {}) {
  Parsed p{start, {}, {}, false};
  p.oldForm = ParseConfigLines(text, source, &p.names, &p.config, &p.lists);
  return p;
}

// The empty lines at the top do not count. In the first answer the "root.Audiod." line decides for
// the new form, which also leaves names.bitRate empty.
TEST(ServerAudioConfigParse, FormIsChosenByTheFirstNonEmptyLineOnly) {
  Parsed fresh = Parse("\r\n\r\nroot.Audiod.DuplexMode=full\nroot.Audiod.MaxNumberOfClients=3\n");
  EXPECT_FALSE(fresh.oldForm);
  EXPECT_EQ(fresh.config.duplexMode, kDuplexFull);
  EXPECT_EQ(fresh.config.maxClients, 3);
  EXPECT_TRUE(fresh.names.bitRate.empty());

  // A new-form line after an old-form first line is not recognised.
  Parsed old = Parse("root.Audio.MaxListeners=5\r\nroot.Audiod.DuplexMode=full\r\n");
  EXPECT_TRUE(old.oldForm);
  EXPECT_EQ(old.config.maxClients, 5);
  EXPECT_EQ(old.config.duplexMode, kDuplexNotConfigured);
}

TEST(ServerAudioConfigParse, OldFormLinesBySourceAndSpacing) {
  Parsed p = Parse(
      "  root.audio.a2.enabled =  yes \n"
      "root.Audio.DuplexMode=half\n"
      "root.Audio.ConnectedClients=4\n"
      "root.Audio.ConnectedPostClients=1\n"
      "root.Audio.A2.HttpMessageType=multipart\n"
      "root.Audio.A0.Enabled=no\n"  // another source's switch
      "no equals sign here\n",
      "A2");
  EXPECT_TRUE(p.config.audioEnabled);
  EXPECT_EQ(p.config.duplexMode, kDuplexHalf);
  EXPECT_EQ(p.config.connectedClients, 4);
  EXPECT_EQ(p.config.connectedPostClients, 1);
  EXPECT_EQ(p.config.httpMessageType, 1);
}

// "off" is not stored as a mode: it clears audioEnabled, and the half duplex set beforehand stays.
TEST(ServerAudioConfigParse, DuplexOffDisablesAudioAndKeepsTheMode) {
  Parsed p = Parse("root.Audio.DuplexMode=off\n", "A0", [] {
    ServerAudioConfig c;
    c.duplexMode = kDuplexHalf;
    return c;
  }());
  EXPECT_FALSE(p.config.audioEnabled);
  EXPECT_EQ(p.config.duplexMode, kDuplexHalf);
}

TEST(ServerAudioConfigParse, SourcesTakeTheSelectedOrTheLowest) {
  const std::string a1a3 =
      "root.AudioSource.A3.AudioEncoding=G723\n"
      "root.AudioSource.A1.AudioEncoding=G711\n"
      "root.AudioSource.A1.SampleRate=8000\n"
      "root.AudioSource.A3.AudioSupport=no\n";
  // With no source selected the lowest number wins, not the first one listed: A1 is taken although
  // A3 comes first, and A3's AudioSupport=no has no effect.
  Parsed lowest = Parse(a1a3);
  EXPECT_EQ(lowest.config.audioSource, 1);
  EXPECT_EQ(lowest.config.encodingType, kEncodingUlaw);
  EXPECT_EQ(lowest.config.sampleRate, 8000);
  EXPECT_TRUE(lowest.config.audioSupport);

  // The selection comes after the lines it selects, so the values of every source must be kept
  // until the whole text has been read.
  Parsed chosen = Parse(a1a3 + "root.Audio.A0.Source=3\n");
  EXPECT_EQ(chosen.config.audioSource, 3);
  EXPECT_EQ(chosen.config.encodingType, kEncodingG726_24);
  EXPECT_FALSE(chosen.config.audioSupport);

  // Source 2 has no lines of its own, so the choice falls back to the lowest, 1.
  Parsed missing = Parse(a1a3 + "root.Audio.A0.Source=2\n");
  EXPECT_EQ(missing.config.audioSource, 1);
}

// Of the two Parameters lines the one of S4 is kept. Its value contains "=" itself, so a line is
// divided at its first "=" only. S1.Name is no Parameters line and changes nothing.
TEST(ServerAudioConfigParse, ListsAreKeptForTheTransportParsers) {
  Parsed p = Parse(
      "root.StreamProfile.S0.Parameters=audio=1\n"
      "root.StreamProfile.S4.Parameters=audio=0&video=1\n"
      "root.StreamProfile.S1.Name=x\n"
      "root.Properties.Audio.Decoder.Format=G711,G726\n");
  EXPECT_TRUE(p.lists.hasStreamParameters);
  EXPECT_EQ(p.lists.streamParameters, "audio=0&video=1");
  EXPECT_TRUE(p.lists.hasDecoderFormats);
  EXPECT_EQ(p.lists.decoderFormats, "G711,G726");
  EXPECT_FALSE(Parse("root.Audio.DuplexMode=full").lists.hasStreamParameters);
}

// Only duplexMode is named, so the other two values come through from the starting record.
TEST(ServerAudioConfigParse, FieldsNotNamedKeepTheirValues) {
  ServerAudioConfig before;
  before.maxClients = 7;
  before.encodingType = kEncodingUlaw;
  Parsed p = Parse("root.Audio.DuplexMode=get\n", "A0", before);
  EXPECT_EQ(p.config.maxClients, 7);
  EXPECT_EQ(p.config.encodingType, kEncodingUlaw);
  EXPECT_EQ(p.config.duplexMode, kDuplexReceiveOnly);
}

// Encoding name, bit rate and decoder mask in; encoding type and encoder bit out.
TEST(ServerAudioConfigFinish, EncodingBitRateAndDecoderMask) {
  struct Case {
    const char* encoding;
    int32_t bitRate;
    bool hasMask;
    uint32_t mask;
    int32_t type;
    uint32_t bit;
  } cases[] = {
      {"G711", 0, false, 0, kEncodingUlaw, kEncoderUlaw},  // 16 kHz only when the server lists it
      {"g711", 0, true, kEncoderUlaw | kEncoderUlaw16k, kEncodingUlaw, kEncoderUlaw16k},
      {"G711_ALAW", 0, false, 0, kEncodingAlaw, kEncoderUlaw},
      {"G711_ALAW", 0, true, kEncoderAlaw, kEncodingAlaw, kEncoderAlaw},
      {"G726", 24000, false, 0, kEncodingG726_24, kEncoderG726_24},
      {"G726", 32000, false, 0, kEncodingG726_32, kEncoderG726_32},
      {"G726", 0, false, 0, kEncodingG726Unknown, kEncoderUlaw},
      {"G726", 40000, false, 0, kEncodingG726Unknown, kEncoderUlaw},
      {"G721", 0, false, 0, kEncodingG726_32, kEncoderG726_32},
      {"G723", 0, true, kEncoderUlaw, kEncodingG726_24, kEncoderUlaw},
      {"AAC", 0, false, 0, kEncodingAac, kEncoderUlaw},
      {"opus", 0, false, 0, kEncodingG726_32, kEncoderUlaw},  // unknown: the defaults stay
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.encoding) + " " + std::to_string(c.bitRate));
    Parsed p = Parse(std::string("root.AudioSource.A0.AudioEncoding=") + c.encoding +
                     "\nroot.AudioSource.A0.BitRate=" + std::to_string(c.bitRate) + "\n");
    FinishConfig(false, false, c.hasMask, c.mask, &p.config);
    EXPECT_EQ(p.config.encodingType, c.type);
    EXPECT_EQ(p.config.encoderBit, c.bit);
    EXPECT_EQ(p.config.decoderFormats, c.hasMask ? c.mask : 13u);
  }
}

// The first flag says whether stream parameters were found, the second what they say about audio.
// The calls work on one record in turn: in the last one the first flag is false, so its true is
// ignored and the false of the call before stays.
TEST(ServerAudioConfigFinish, StreamParametersOverrideTheEnabledLine) {
  ServerAudioConfig c;
  c.audioEnabled = false;
  FinishConfig(true, true, false, 0, &c);
  EXPECT_TRUE(c.audioEnabled);
  FinishConfig(true, false, false, 0, &c);
  EXPECT_FALSE(c.audioEnabled);
  FinishConfig(false, true, false, 0, &c);
  EXPECT_FALSE(c.audioEnabled);
}

// Differs passes over all four fields set first, and maxClients alone makes a difference. CopyFrom
// does take the client count, 5, but leaves the muted flags: a keeps its initial 1 and 0 where b
// has 0 and 1.
TEST(ServerAudioConfigRecord, CountsAndMutedFlagsAreNoChangeAndAreNotCopied) {
  ServerAudioConfig a, b;
  b.connectedClients = 5;
  b.connectedPostClients = 2;
  b.transmitMuted = 0;
  b.receiveMuted = 1;
  EXPECT_FALSE(a.Differs(b));
  b.maxClients = 3;
  EXPECT_TRUE(a.Differs(b));
  a.CopyFrom(b);
  EXPECT_EQ(a.maxClients, 3);
  EXPECT_EQ(a.connectedClients, 5);
  EXPECT_EQ(a.transmitMuted, 1);
  EXPECT_EQ(a.receiveMuted, 0);
}

// Camera n gives source n - 1, and "quad" gives A4, even as a view next to camera=2. Zero, text
// and the smallest integer end at A0 without going below it, while 99999999999 is first limited to
// 2147483647 and then gives A2147483646. The flag reports that the parameter is there, even when
// its value is unusable.
TEST(ServerAudioConfigUrl, CameraSelectsTheAudioSource) {
  struct Case {
    const char* url;
    const char* source;
    bool found;
  } cases[] = {
      {"http://cam/axis-cgi/param.cgi", "A0", false}, {"http://cam/x?camera=1", "A0", true},
      {"http://cam/x?camera=3&y=1", "A2", true},      {"http://cam/x?camera=quad", "A4", true},
      {"http://cam/x?camera=2&view=quad", "A4", true}, {"http://cam/x?camera=0", "A0", true},
      {"http://cam/x?camera=x", "A0", true},          {"http://cam/x?camera=-2147483648", "A0", true},
      {"http://cam/x?camera=99999999999", "A2147483646", true},
  };
  for (const Case& c : cases) {
    bool found = false;
    EXPECT_EQ(AudioSourceOfUrl(c.url, &found), c.source) << c.url;
    EXPECT_EQ(found, c.found) << c.url;
  }
}

// A number may follow blanks and a sign and ends at the first character that is no digit. Without
// digits it is 0, and beyond 32 bits it stops at the nearest limit instead of wrapping.
TEST(ServerAudioConfigText, DecimalValuesAndTrimming) {
  EXPECT_EQ(DecimalValue(" \t-12x"), -12);
  EXPECT_EQ(DecimalValue("+7"), 7);
  EXPECT_EQ(DecimalValue("abc"), 0);
  EXPECT_EQ(DecimalValue(""), 0);
  EXPECT_EQ(DecimalValue("99999999999999999999"), INT32_MAX);
  EXPECT_EQ(DecimalValue("-99999999999999999999"), INT32_MIN);
  std::string s = " \t\v\f\r\n value with inner space \r\n";
  TrimSpaces(&s);
  EXPECT_EQ(s, "value with inner space");
  std::string blank = " \t ";
  TrimSpaces(&blank);
  EXPECT_EQ(blank, "");
}

TEST(ServerAudioConfigSizes, PartAndCaptureBytes) {
  uint32_t n = 0;
  for (auto [type, bytes] : {std::pair{0, 240u}, {1, 240u}, {2, 120u}, {3, 90u}, {6, 256u}}) {
    ASSERT_TRUE(PartBytesOfEncoding(type, &n));
    EXPECT_EQ(n, bytes);
  }
  EXPECT_FALSE(PartBytesOfEncoding(kEncodingG726Unknown, &n));
  EXPECT_FALSE(PartBytesOfEncoding(-1, &n));
  for (auto [bit, bytes] : {std::pair{1u, 480u}, {2u, 480u}, {4u, 480u}, {8u, 480u}, {16u, 960u}}) {
    ASSERT_TRUE(CaptureBytesOfEncoder(bit, &n));
    EXPECT_EQ(n, bytes);
  }
  // The argument has to be a single encoder bit; 3 is the bits 1 and 2 together and is refused.
  EXPECT_FALSE(CaptureBytesOfEncoder(3, &n));
}

}  // namespace
