// Recording headers that describe their data (each side by its own encoding and rate, two sides
// only where one header fits both), the close that ends a transmit-only recording, and the
// transmit road's checks before any POST: the server's client counts, a missing capture device,
// the rate and block size the capture device is opened with.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "AacTestDecoder.h"
#include "AacTestSupport.h"
#include "EngineTestSupport.h"
#include "TransmitTestSupport.h"
#include "engine/AudioStatus.h"

namespace {

// The 44-byte header as read back, and the samples after it.
struct RecordedFile {
  uint16_t tag = 0, channels = 0, blockAlign = 0, bits = 0;
  uint32_t rate = 0, bytesPerSecond = 0;
  std::string data;
};

::testing::AssertionResult ReadRecording(const std::string& path, RecordedFile* out) {
  const std::string file = ReadFileBytes(path);
  if (file.size() < 44 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 8, "WAVEfmt ") != 0 ||
      file.compare(36, 4, "data") != 0)
    return ::testing::AssertionFailure() << "no WAV header in " << file.size() << " bytes";
  if (HeaderField32(file, 4) != file.size() - 8 || HeaderField32(file, 40) != file.size() - 44)
    return ::testing::AssertionFailure() << "sizes " << HeaderField32(file, 4) << "/" << HeaderField32(file, 40)
                                         << " for a file of " << file.size();
  out->tag = HeaderField16(file, 20);
  out->channels = HeaderField16(file, 22);
  out->rate = HeaderField32(file, 24);
  out->bytesPerSecond = HeaderField32(file, 28);
  out->blockAlign = HeaderField16(file, 32);
  out->bits = HeaderField16(file, 34);
  out->data = file.substr(44);
  return ::testing::AssertionSuccess();
}

std::vector<int16_t> Samples(const std::string& bytes) {
  std::vector<int16_t> samples(bytes.size() / 2);
  if (!samples.empty()) memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// Channel `c` of 16-bit frames of two channels, without the silence a shorter side ends with.
std::vector<int16_t> ChannelOf(const std::string& frames, int c) {
  std::vector<int16_t> all = Samples(frames), one;
  for (size_t i = static_cast<size_t>(c); i < all.size(); i += 2) one.push_back(all[i]);
  while (!one.empty() && one.back() == 0) one.pop_back();
  return one;
}

// A received stream the tests play: the configuration's AudioEncoding (null: no stream), its
// content type, and the G.7xx codec and part size (AAC: 16000 Hz access units, multipart).
struct Stream {
  const char* encoding;
  const char* contentType;
  bool aac;
  uint32_t codec;
  size_t partBytes;
};

const Stream kNoStream{nullptr, nullptr, false, 0, 0};
const Stream kUlaw8k{"G711", "audio/basic", false, kCodecUlaw, 240};
const Stream kG726_32{"G721", "audio/G726-32", false, kCodecAdpcm32, 120};
const Stream kG726_24{"G723", "audio/G726-24", false, kCodecAdpcm24, 90};
// config 1408: AAC LC at 16000 Hz.
const Stream kAac16k{"aac", "audio/mpeg4-generic;config=1408;bitrate=16000", true, 0, 0};

std::vector<std::string> PartsOf(const Stream& s, size_t count) {
  if (s.encoding == nullptr) return {};
  if (s.aac) {
    std::vector<std::string> units;
    for (size_t i = 0; i < count; ++i) {
      std::string au(200 + (i * 37) % 120, '\0');
      for (size_t j = 0; j < au.size(); ++j) au[j] = static_cast<char>(i * 31 + j * 7 + 1);
      units.push_back(au);
    }
    return units;
  }
  // Every part of the three G.7xx streams holds 240 samples.
  return EncodeParts(s.codec, Sweep(240 * count), s.partBytes);
}

Reply ReplyOf(const Stream& s, const std::vector<std::string>& parts) {
  if (!s.aac) return SinglepartAudio(s.contentType, parts, 5);
  std::vector<std::string> framed;
  for (const std::string& au : parts) framed.push_back(AuPart(au));
  return MultipartAudio(s.contentType, framed, 20);
}

std::string DecodedOf(const Stream& s, const std::vector<std::string>& parts) {
  if (!s.aac) return ReferenceDecode(s.codec, parts);
  std::string pcm;
  for (const std::string& au : parts) pcm += AacTestDecode(au);
  return pcm;
}

class RecordingTest : public TransmitTest {
 protected:
  static void SetUpTestSuite() {
    TransmitTest::SetUpTestSuite();
    ASSERT_EQ(RegisterAacDecoder(false), 0u);
  }
  // Other programs check the registry for a class they never register.
  static void TearDownTestSuite() {
    EXPECT_EQ(RegisterAacDecoder(true), 0u);
    TransmitTest::TearDownTestSuite();
  }

  // An engine transmitting with `encoderBit`, its configuration (and the stream, when there is one)
  // served; the stream is not opened yet.
  AudioEngineHandle EngineFor(uint32_t encoderBit, const Stream& stream,
                                              const std::vector<std::string>& parts,
                                              std::vector<std::string> config = {}) {
    auto engine = NewTransmitEngine(encoderBit);
    engine->SetAudioBufferSize(150);
    EXPECT_TRUE(server_->Route("/post", {Reply::Ok("text/plain", "")}));
    if (stream.encoding != nullptr) {
      config.push_back("root.Audio.DuplexMode=full");
      config.push_back(std::string("root.AudioSource.A0.AudioEncoding=") + stream.encoding);
      config.push_back(std::string("root.Audio.A0.HttpMessageType=") + (stream.aac ? "multipart" : "singlepart"));
      ServeConfig(*engine, config);
      EXPECT_TRUE(server_->Route("/audio", {ReplyOf(stream, parts)}));
      EXPECT_EQ(engine->Initialize(), S_OK);
      // The configuration's own encoder bit gives way to the one under test.
      engine->CurrentConfig().encoderBit = encoderBit;
    }
    owner_.Clear();
    return engine;
  }

  void ReceiveAll(AudioDataHandler& engine, size_t parts) {
    ASSERT_TRUE(engine.OpenReceiveChannel());
    EXPECT_TRUE(WaitFor([&] { return engine.Counters().parts >= static_cast<LONG>(parts); }, 15000));
  }
};

}  // namespace

// Each side's data is tagged, sized and timed by its own encoding: the transmitted side by the
// encoder bit whatever the camera streams, the received side by its stream, an AAC stream at the
// rate it turns out to have once its first block arrives.
TEST_F(RecordingTest, EachSideIsDescribedByItsOwnEncoding) {
  struct Case {
    const char* name;
    LONG flags;
    uint32_t encoderBit;
    const Stream& stream;
    WORD tag, bits, blockAlign;
    DWORD rate;
  } cases[] = {
      {"mu-law sent beside a G.726-32 stream", 6, kEncoderUlaw, kG726_32, 7, 8, 1, 8000},
      {"mu-law sent beside an AAC stream", 6, kEncoderUlaw, kAac16k, 7, 8, 1, 8000},
      {"A-law sent", 6, kEncoderAlaw, kNoStream, 6, 8, 1, 8000},
      {"G.726-24 sent", 6, kEncoderG726_24, kNoStream, 0x0014, 3, 3, 8000},
      {"G.726-32 sent", 6, kEncoderG726_32, kNoStream, 0x0040, 4, 1, 8000},
      {"mu-law at 16 kHz sent", 6, kEncoderUlaw16k, kNoStream, 7, 8, 1, 16000},
      {"G.726-32 received", 5, kEncoderUlaw16k, kG726_32, 0x0040, 4, 1, 8000},
      {"G.726-24 received", 5, kEncoderUlaw16k, kG726_24, 0x0014, 3, 3, 8000},
      {"AAC received", 5, kEncoderUlaw16k, kAac16k, 0x00FF, 16, 2, 16000},
      {"AAC received and decoded", 1, kEncoderUlaw16k, kAac16k, 1, 16, 2, 16000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_->Reset());
    WriteCapture(Sweep(8000 * 60));
    const std::vector<std::string> parts = PartsOf(c.stream, 30);
    auto engine = EngineFor(c.encoderBit, c.stream, parts);
    const bool transmit = (c.flags & 2) != 0;
    const std::string path = TempPath(std::string("side-") + std::to_string(&c - cases) + ".wav");
    ASSERT_EQ(engine->StartRecord(path, c.flags, ""), S_OK);
    if (transmit) {
      ASSERT_TRUE(engine->OpenTransmitChannel());
      WaitPostBody(server_->Requests().size() - 1, 4000, 10000);
    } else {
      ReceiveAll(*engine, parts.size());
    }
    Sleep(100);
    engine->StopRecord();
    engine->CloseTransmitChannel();
    const std::string post = transmit ? BodyOf(server_->Requests().back()) : std::string();
    engine.reset();

    RecordedFile file;
    ASSERT_TRUE(ReadRecording(path, &file));
    EXPECT_EQ(file.tag, c.tag);
    EXPECT_EQ(file.channels, 1);
    EXPECT_EQ(file.bits, c.bits);
    EXPECT_EQ(file.rate, c.rate);
    EXPECT_EQ(file.blockAlign, c.blockAlign);
    EXPECT_EQ(file.bytesPerSecond, c.rate * c.bits / 8);
    ASSERT_GT(file.data.size(), 0u);
    if (transmit) {
      // What went into the POST, byte for byte.
      EXPECT_EQ(FirstDifference(file.data, post.substr(0, file.data.size())), std::string::npos);
    } else if (c.flags == 1) {
      EXPECT_EQ(FirstDifference(file.data, DecodedOf(c.stream, parts)), std::string::npos);
    } else if (!c.stream.aac) {
      std::string codes;
      for (const std::string& p : parts) {
        ASSERT_NE(p.compare(p.size() - 2, 2, "\r\n"), 0) << "the reader would cut this part's end";
        codes += p;
      }
      EXPECT_EQ(FirstDifference(file.data, codes), std::string::npos);
    }
  }
}

// Two sides share one header only where it describes both: PCM at the higher of two rates of a
// whole factor, or two encoded sides alike and made of whole-byte samples. Anything else is refused
// as a file that cannot be made, before anything is written to the path.
TEST_F(RecordingTest, SidesThatCannotShareOneHeaderAreRefusedBeforeTheFileIsTouched) {
  struct Case {
    const char* name;
    LONG flags;
    uint32_t encoderBit;
    int32_t encodingType;
    int32_t sampleRate;  // the configured rate of an AAC stream
    bool refused;
    DWORD rate;  // of an accepted file
  } cases[] = {
      {"codes of two encodings", 7, kEncoderUlaw, kEncodingG726_32, 0, true, 0},
      {"G.726 codes on both sides", 7, kEncoderG726_32, kEncodingG726_32, 0, true, 0},
      {"mu-law at 16 kHz beside mu-law at 8 kHz", 7, kEncoderUlaw16k, kEncodingUlaw, 0, true, 0},
      {"AAC access units beside mu-law", 7, kEncoderUlaw, kEncodingAac, 8000, true, 0},
      {"PCM beside an AAC stream of unknown rate", 3, kEncoderUlaw, kEncodingAac, 0, true, 0},
      {"PCM beside AAC at 44100 Hz", 3, kEncoderUlaw, kEncodingAac, 44100, true, 0},
      {"mu-law on both sides", 7, kEncoderUlaw, kEncodingUlaw, 0, false, 8000},
      {"PCM beside AAC at 48000 Hz", 3, kEncoderUlaw16k, kEncodingAac, 48000, false, 48000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    owner_.Clear();
    auto engine = NewTransmitEngine(c.encoderBit);
    engine->CurrentConfig().encodingType = c.encodingType;
    engine->CurrentConfig().sampleRate = c.sampleRate;
    const std::string path = WriteTempFile("shared.wav", "kept as it was");
    const HRESULT hr = engine->StartRecord(path, c.flags, "");
    if (c.refused) {
      EXPECT_EQ(hr, S_FALSE);
      EXPECT_EQ(engine->RecordFlags(), 0);
      const std::vector<Report> reports = owner_.Reports();
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_EQ(reports[0].code, AUDIO_E_FILE);
      EXPECT_EQ(reports[0].messageId, 129u);
      EXPECT_EQ(reports[0].captionId, 125u);
      EXPECT_EQ(ReadFileBytes(path), "kept as it was");
      continue;
    }
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(engine->StopRecord(), S_OK);
    RecordedFile file;
    ASSERT_TRUE(ReadRecording(path, &file));
    const WORD bits = (c.flags & 4) != 0 ? 8 : 16;
    EXPECT_EQ(file.channels, 2);
    EXPECT_EQ(file.rate, c.rate);
    EXPECT_EQ(file.bits, bits);
    EXPECT_EQ(file.blockAlign, bits / 4);
    EXPECT_EQ(file.bytesPerSecond, c.rate * bits / 4);
    EXPECT_TRUE(owner_.Reports().empty());
  }
}

// The slower of two PCM sides runs at the file's rate, each of its samples held for the factor:
// received mu-law at 8 kHz beside 16 kHz capture, and 8 kHz capture beside an AAC stream at 16 kHz.
TEST_F(RecordingTest, TwoSidesAtDifferentRatesAreRecordedAtTheHigherRate) {
  struct Case {
    const char* name;
    uint32_t encoderBit;
    const Stream& stream;
    std::vector<std::string> config;
    int repeatedChannel;
  } cases[] = {
      {"16 kHz capture, 8 kHz stream", kEncoderUlaw16k, kUlaw8k, {}, 0},
      {"8 kHz capture, 16 kHz AAC stream", kEncoderUlaw, kAac16k, {"root.AudioSource.A0.SampleRate=16000"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_->Reset());
    const std::vector<int16_t> fed = Sweep(16000 * 100);
    WriteCapture(fed);
    const std::vector<std::string> parts = PartsOf(c.stream, 40);
    auto engine = EngineFor(c.encoderBit, c.stream, parts, c.config);
    const std::string path = TempPath(std::string("rates-") + std::to_string(&c - cases) + ".wav");
    ASSERT_EQ(engine->StartRecord(path, 3, ""), S_OK);
    ASSERT_TRUE(engine->OpenTransmitChannel());
    const size_t post = server_->Requests().size() - 1;
    ReceiveAll(*engine, parts.size());
    WaitPostBody(post, 8000, 10000);
    Sleep(100);
    engine->StopRecord();
    engine.reset();

    RecordedFile file;
    ASSERT_TRUE(ReadRecording(path, &file));
    EXPECT_EQ(file.tag, 1);
    EXPECT_EQ(file.channels, 2);
    EXPECT_EQ(file.rate, 16000u);
    EXPECT_EQ(file.bytesPerSecond, 64000u);
    EXPECT_EQ(owner_.Codes(), std::vector<HRESULT>{AUDIO_E_STREAM_STARTED});
    // The held channel is its own samples, each twice in a row.
    std::vector<int16_t> sides[2] = {ChannelOf(file.data, 0), ChannelOf(file.data, 1)};
    std::vector<int16_t>& held = sides[c.repeatedChannel];
    if (held.size() % 2 != 0) held.push_back(0);  // a silent last sample was cut with the padding
    std::vector<int16_t> once;
    for (size_t i = 0; i + 1 < held.size(); i += 2) {
      ASSERT_EQ(held[i], held[i + 1]) << "sample " << i / 2 << " of the slower side not held";
      once.push_back(held[i]);
    }
    const std::vector<int16_t>& received = c.repeatedChannel == 0 ? once : sides[0];
    const std::vector<int16_t>& captured = c.repeatedChannel == 1 ? once : sides[1];
    const std::vector<int16_t> decoded = Samples(DecodedOf(c.stream, parts));
    ASSERT_GE(decoded.size(), received.size());
    EXPECT_TRUE(std::equal(received.begin(), received.end(), decoded.begin()));
    EXPECT_GT(received.size(), decoded.size() * 9 / 10);
    EXPECT_GT(captured.size(), 4000u);
    EXPECT_EQ(SamplesNotFromSource(captured, fed), 0u);
  }
}

// Closing the transmit channel ends a recording of the transmitted side alone (the file complete and
// closed), and leaves one of both sides running. A side whose rate changes under a running
// recording ends it instead of writing samples its header does not describe.
TEST_F(RecordingTest, CloseEndsATransmitOnlyRecordingAndARateChangeEndsAnyRecording) {
  ASSERT_TRUE(server_->Route("/post", {Reply::Ok("text/plain", "")}));
  WriteCapture(Sweep(16000 * 60));
  for (LONG flags : {2, 3}) {
    SCOPED_TRACE("record flags " + std::to_string(flags));
    owner_.Clear();
    auto engine = NewTransmitEngine(kEncoderUlaw);
    engine->CurrentConfig().encodingType = kEncodingUlaw;
    const std::string path = TempPath("close-" + std::to_string(flags) + ".wav");
    ASSERT_TRUE(engine->OpenTransmitChannel());
    ASSERT_EQ(engine->StartRecord(path, flags, ""), S_OK);
    WaitPostBody(server_->Requests().size() - 1, 4000, 10000);
    engine->CloseTransmitChannel();
    if (flags == 2) {
      EXPECT_EQ(engine->RecordFlags(), 0);
      // Closed: the file opens without sharing, and its header counts what it holds.
      HANDLE exclusive = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      EXPECT_NE(exclusive, INVALID_HANDLE_VALUE);
      CloseHandle(exclusive);
      RecordedFile file;
      ASSERT_TRUE(ReadRecording(path, &file));
      EXPECT_GT(file.data.size(), 4000u);
      EXPECT_TRUE(owner_.Reports().empty());
      continue;
    }
    ASSERT_EQ(engine->RecordFlags(), 3);
    // The channel opened again at 16 kHz: its first block ends the recording.
    engine->CurrentConfig().encoderBit = kEncoderUlaw16k;
    ASSERT_TRUE(engine->OpenTransmitChannel());
    ASSERT_TRUE(WaitFor([&] { return !owner_.Reports().empty(); }, 10000));
    EXPECT_EQ(engine->RecordFlags(), 0);
    const std::vector<Report> reports = owner_.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, AUDIO_E_FILE);
    EXPECT_EQ(reports[0].messageId, 132u);
    RecordedFile file;
    ASSERT_TRUE(ReadRecording(path, &file));
    EXPECT_EQ(file.rate, 8000u);
    EXPECT_EQ(file.channels, 2);
    const std::vector<int16_t> captured = ChannelOf(file.data, 1);
    EXPECT_GT(captured.size(), 2000u);
    EXPECT_EQ(SamplesNotFromSource(captured, Sweep(16000 * 60)), 0u);
  }
}

// The server's counts are checked before any POST: another client posting is a busy camera, and
// outside full duplex the client limit holds.
TEST_F(RecordingTest, TransmitIsRefusedByTheServersClientCounts) {
  struct Case {
    const char* name;
    std::vector<std::string> config;
    HRESULT code;  // S_OK: the channel opens
    UINT messageId;
  } cases[] = {
      {"another client posting", {"root.Audio.DuplexMode=full", "root.Audio.ConnectedPostClients=1"},
       AUDIO_E_TRANSMIT_BUSY, 115},
      {"half duplex at its limit",
       {"root.Audio.DuplexMode=half", "root.Audio.MaxListeners=2", "root.Audio.ConnectedClients=2"},
       AUDIO_E_MAX_CLIENTS, 105},
      {"transmit only beyond its limit",
       {"root.Audio.DuplexMode=post", "root.Audio.MaxListeners=1", "root.Audio.ConnectedClients=3"},
       AUDIO_E_MAX_CLIENTS, 105},
      {"half duplex below its limit",
       {"root.Audio.DuplexMode=half", "root.Audio.MaxListeners=3", "root.Audio.ConnectedClients=2"}, S_OK, 0},
      {"full duplex has no limit",
       {"root.Audio.DuplexMode=full", "root.Audio.MaxListeners=2", "root.Audio.ConnectedClients=2"}, S_OK, 0},
  };
  WriteCapture(Sweep(8000 * 20));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_->Reset());
    ASSERT_TRUE(server_->Route("/post", {Reply::Ok("text/plain", "")}));
    auto engine = NewTransmitEngine(kEncoderUlaw);
    ServeConfig(*engine, c.config);
    ASSERT_EQ(engine->Initialize(), S_OK);
    owner_.Clear();
    const bool opened = engine->OpenTransmitChannel();
    size_t posts = 0;
    for (const std::string& r : server_->Requests()) posts += r.compare(0, 5, "POST ") == 0;
    if (c.code == S_OK) {
      EXPECT_TRUE(opened);
      EXPECT_GE(posts, 1u);
      EXPECT_TRUE(owner_.Reports().empty());
      engine->CloseTransmitChannel();
      continue;
    }
    EXPECT_FALSE(opened);
    EXPECT_FALSE(engine->IsTransmitOpen());
    EXPECT_EQ(posts, 0u);
    const std::vector<Report> reports = owner_.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, c.code);
    EXPECT_EQ(reports[0].messageId, c.messageId);
    EXPECT_EQ(reports[0].captionId, 125u);
  }
}

// The capture device as the file device saw it open (its WAV copy of what it captured names the
// rate), and the blocks it gave: 480 bytes of PCM at 8 kHz, 960 with encoder bit 16.
TEST_F(RecordingTest, CaptureDeviceOpensAtTheEncodersRateWithItsBlockSize) {
  struct Case {
    uint32_t encoderBit;
    DWORD rate;
    LONG64 blockBytes;
  } cases[] = {{kEncoderUlaw, 8000, 480}, {kEncoderUlaw16k, 16000, 960}};
  for (const Case& c : cases) {
    SCOPED_TRACE("encoder bit " + std::to_string(c.encoderBit));
    ASSERT_TRUE(server_->Reset());
    ASSERT_TRUE(server_->Route("/post", {Reply::Ok("text/plain", "")}));
    WriteCapture(Sweep(16000 * 20));
    const std::string tap = std::string("Z:") + ENGINE_CAPTURED_WAV;
    DeleteFileA(tap.c_str());
    auto engine = NewTransmitEngine(c.encoderBit);
    ASSERT_TRUE(engine->OpenTransmitChannel());
    WaitPostBody(server_->Requests().size() - 1, 8000, 10000);
    engine->CloseTransmitChannel();
    const AudioDataHandler::TransmitCounters sent = engine->TransmitCountersNow();
    engine.reset();

    const std::string device = ReadFileBytes(tap);
    ASSERT_GE(device.size(), 44u) << "the capture device wrote no copy";
    EXPECT_EQ(HeaderField16(device, 22), 1);
    EXPECT_EQ(HeaderField32(device, 24), c.rate);
    // Every block came whole from the device: mu-law halves its bytes.
    ASSERT_GT(sent.chunks, 4);
    EXPECT_EQ(sent.bytes, sent.chunks * c.blockBytes / 2);
  }
}

// Without any capture device the channel stays closed and no POST goes out.
class NoCaptureDeviceTest : public TransmitTest {};

TEST_F(NoCaptureDeviceTest, TransmitOpensNothingAndPostsNothing) {
  ASSERT_EQ(waveInGetNumDevs(), 0u) << "this test runs with an ALSA configuration without devices";
  ASSERT_TRUE(server_->Route("/post", {Reply::Ok("text/plain", "")}));
  auto engine = NewTransmitEngine(kEncoderUlaw);
  EXPECT_FALSE(engine->OpenTransmitChannel());
  EXPECT_FALSE(engine->IsTransmitOpen());
  EXPECT_TRUE(server_->Requests().empty());
  EXPECT_TRUE(owner_.Reports().empty());
}
