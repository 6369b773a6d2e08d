// AAC streams through a registered stand-in for the outside AAC decoder (AacTestDecoder.cpp), and
// what happens when no AAC decoder is installed.
#include "EngineTestSupport.h"

#include <cstring>
#include <fstream>

#include "AacTestDecoder.h"
#include "AacTestSupport.h"
#include "engine/AudioStatus.h"

namespace {

std::vector<std::string> AccessUnits(size_t count) {
  std::vector<std::string> units;
  for (size_t i = 0; i < count; ++i) {
    std::string au(200 + (i * 37) % 120, '\0');
    for (size_t j = 0; j < au.size(); ++j) au[j] = static_cast<char>(i * 31 + j * 7);
    units.push_back(au);
  }
  return units;
}

// The rate and byte rate that the device's stream was last opened at, from the header of the WAV
// copy that the ALSA file device writes beside the raw file.
std::pair<uint32_t, uint32_t> DeviceStreamRate() {
  std::string path = ENGINE_PLAYBACK_FILE;
  path.replace(path.size() - 4, 4, ".wav");
  std::ifstream file("Z:" + path, std::ios::binary);
  char header[32] = {};
  if (!file.read(header, sizeof header)) return {0, 0};
  uint32_t rate = 0, bytesPerSecond = 0;
  std::memcpy(&rate, header + 24, 4);
  std::memcpy(&bytesPerSecond, header + 28, 4);
  return {rate, bytesPerSecond};
}

class AacTest : public EngineTest {
 protected:
  AudioEngineHandle AacEngine(const std::string& partType, const std::vector<std::string>& units) {
    AudioEngineHandle engine = NewEngine();
    engine->SetAudioBufferSize(150);
    ServeConfig(*engine, {"root.AudioSource.A0.AudioEncoding=aac", "root.Audio.A0.HttpMessageType=multipart"});
    std::vector<std::string> parts;
    for (const std::string& au : units) parts.push_back(AuPart(au));
    EXPECT_TRUE(server_->Route("/audio", {MultipartAudio(partType, parts, 40)}));
    EXPECT_EQ(engine->Initialize(), S_OK);
    owner_.Clear();
    return engine;
  }
};

TEST_F(AacTest, PlaysWhatTheDecoderMakesAtTheStreamsRate) {
  ASSERT_EQ(RegisterAacDecoder(false), 0u);
  const std::vector<std::string> units = AccessUnits(20);
  // config 1408: AAC LC at sampling-frequency index 8, 16000 Hz.
  AudioEngineHandle engine = AacEngine("audio/mpeg4-generic;config=1408;bitrate=16000", units);
  EXPECT_EQ(engine->GetAudioBufferSize(), 30);
  ASSERT_TRUE(engine->OpenReceiveChannel());
  EXPECT_TRUE(WaitPlayed(*engine, static_cast<LONG>(units.size())));
  // The device opened at 8000 Hz before the stream's format was known is opened again at its rate.
  engine->CloseSpeaker();
  EXPECT_EQ(DeviceStreamRate(), std::make_pair(16000u, 32000u));
  std::vector<std::string> decoded;
  for (const std::string& au : units) decoded.push_back(AacTestDecode(au));
  EXPECT_TRUE(PlayedInOrder(PlayedAudio(), decoded, 0));  // AAC rows never repeat
  EXPECT_EQ(owner_.Codes(), std::vector<HRESULT>{AUDIO_E_STREAM_STARTED});
}

TEST_F(AacTest, AReservedSampleRateNeverReachesTheDevice) {
  ASSERT_EQ(RegisterAacDecoder(false), 0u);
  // config 1688: sampling-frequency index 13, reserved (0 Hz).
  AudioEngineHandle engine = AacEngine("audio/mpeg4-generic;config=1688", AccessUnits(5));
  ASSERT_TRUE(engine->OpenReceiveChannel());
  ASSERT_TRUE(WaitFor([&] { return engine->StreamEnded(); }, 10000));
  EXPECT_EQ(engine->WaveOutFormat().nSamplesPerSec, 8000u);
}

TEST_F(AacTest, WithoutTheDecoderTheChannelEndsCleanlyAndCanOpenAgain) {
  ASSERT_EQ(RegisterAacDecoder(true), 0u);
  AudioEngineHandle engine =
      AacEngine("audio/mpeg4-generic;config=1408;bitrate=16000", AccessUnits(5));
  ASSERT_TRUE(engine->OpenReceiveChannel());
  ASSERT_TRUE(WaitFor([&] { return engine->StreamEnded() && !engine->IsReceiveOpen(); }, 10000));
  const std::vector<Report> reports = owner_.Reports();
  ASSERT_FALSE(reports.empty());
  for (const Report& r : reports) {
    EXPECT_EQ(r.code, AUDIO_E_DECODER_MISSING);
    EXPECT_EQ(r.messageId, 103u);
    EXPECT_EQ(r.captionId, 103u);
  }
  // The failed set-up ended the channel: a new start opens a new one, it does not find it open.
  owner_.Clear();
  EXPECT_TRUE(engine->OpenReceiveChannel());
  for (HRESULT code : owner_.Codes()) EXPECT_NE(code, AUDIO_E_STREAM_STARTED);
  size_t audioRequests = 0;
  for (const std::string& request : server_->WaitRequests(3, 5000))
    if (request.compare(0, 10, "GET /audio") == 0) ++audioRequests;
  EXPECT_EQ(audioRequests, 2u);
}

}  // namespace
