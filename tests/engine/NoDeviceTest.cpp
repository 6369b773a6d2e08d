// Without any wave-out device (this program's second run has an ALSA configuration with none).
#include "EngineTestSupport.h"

#include "net/StreamFormat.h"

namespace {

class NoDeviceTest : public EngineTest {};

TEST_F(NoDeviceTest, NoChannelOpensAndNothingIsRequested) {
  // Stops the test if a device exists, since the failures expected below depend on there being
  // none.
  ASSERT_EQ(waveOutGetNumDevs(), 0u) << "this test runs with an ALSA configuration without devices";
  AudioEngineHandle engine = NewEngine();
  ServeConfig(*engine, {"root.Audio.A0.HttpMessageType=multipart", "root.AudioSource.A0.AudioEncoding=G711"});
  ASSERT_TRUE(server_->Route("/audio", {MultipartAudio("audio/basic", {std::string(240, '\x55')}, 0)}));
  ASSERT_EQ(engine->Initialize(), S_OK);
  // Forgets whatever Initialize reported, so the empty list below speaks only for the probe and
  // the open.
  owner_.Clear();
  EXPECT_EQ(engine->ProbeWaveOut(), E_FAIL);
  EXPECT_FALSE(engine->OpenReceiveChannel());
  EXPECT_FALSE(engine->IsReceiveOpen());
  EXPECT_TRUE(owner_.Codes().empty());
  // The first 10 characters are exactly the length of "GET /audio"; the configuration request may
  // appear, a stream request may not.
  for (const std::string& request : server_->Requests()) EXPECT_NE(request.compare(0, 10, "GET /audio"), 0);
}

TEST_F(NoDeviceTest, ASetUpWithoutASpeakerKeepsItsDecoder) {
  AudioEngineHandle engine = NewEngine();
  const LONG code = PartContentMulaw, rate = 8000, bits = 16, size = 240;
  // S_FALSE is a success code, so the exact value is compared: SUCCEEDED could not tell it from
  // the S_OK of the second call.
  EXPECT_EQ(engine->Setup(&code, &rate, &bits, &size), S_FALSE);
  EXPECT_TRUE(engine->DecoderReady());
  EXPECT_FALSE(engine->IsReceiveOpen());
  // A later announcement finds the decoder ready and changes nothing.
  EXPECT_EQ(engine->Setup(&code, &rate, &bits, &size), S_OK);
}

}  // namespace
