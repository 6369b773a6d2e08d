// Rounds of starting and stopping the receive channel, with configuration changes that close it,
// while parts arrive and streams end: nothing may crash, and no round may leave a handle or memory.
#include "EngineTestSupport.h"

#include "ProcessCounters.h"

namespace {

class ReceiveStressTest : public EngineTest {};

TEST_F(ReceiveStressTest, StartStopAndClosingConfigurationsWhilePartsArrive) {
  const std::vector<std::string> configs[] = {
      {"root.Audio.A0.Enabled=yes", "root.Audio.DuplexMode=half", "root.AudioSource.A0.AudioEncoding=G711",
       "root.Audio.A0.HttpMessageType=multipart"},
      // Transmit only: a start closes the speaker that was left open.
      {"root.Audio.A0.Enabled=yes", "root.Audio.DuplexMode=post", "root.AudioSource.A0.AudioEncoding=G711",
       "root.Audio.A0.HttpMessageType=multipart"},
      {"root.Audio.A0.Enabled=yes", "root.Audio.DuplexMode=half", "root.AudioSource.A0.AudioEncoding=G711",
       "root.Audio.A0.HttpMessageType=singlepart"},
      // Audio disabled: the configuration ends the start.
      {"root.Audio.A0.Enabled=no", "root.AudioSource.A0.AudioEncoding=G711"},
  };
  const std::vector<std::string> parts = EncodeParts(kCodecUlaw, Sweep(2400), 240);
  ASSERT_TRUE(server_->Route("/audio", {MultipartAudio("audio/basic", parts, 4)}));
  AudioEngineHandle engine = NewEngine();
  engine->SetAudioBufferSize(20);  // no pre-buffer wait: parts reach the decoder at once
  ServeConfig(*engine, configs[0]);
  // As the control's AudioReceiveStart does.
  auto play = [&] { return engine->Initialize() == S_OK && engine->OpenReceiveChannel(); };

  constexpr int kRounds = 300;
  constexpr int kSettleRounds = 40;  // caches, pools and the server's threads fill up first
  DWORD handlesAfterSettling = 0;
  SIZE_T bytesAfterSettling = 0;
  LONG partsBefore = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::vector<std::string>& config = configs[round % 4];
    ASSERT_TRUE(server_->Route("/config", {ConfigList(config)}));
    // The stream was just switched to the other reader kind, or closed by the configuration:
    // either way the engine is asked to play again while the last stream's parts still come.
    if (config.back().find("HttpMessageType=singlepart") != std::string::npos) {
      ASSERT_TRUE(server_->Route("/audio", {SinglepartAudio("audio/basic", parts, 4)}));
    } else {
      ASSERT_TRUE(server_->Route("/audio", {MultipartAudio("audio/basic", parts, 4)}));
    }
    play();
    Sleep(static_cast<DWORD>(round * 7 % 23));
    if (round % 3 == 0) engine->ReceiveStop();
    play();
    Sleep(static_cast<DWORD>(round * 11 % 17));
    if (round == kSettleRounds) {
      engine->ReceiveStop();
      Sleep(100);
      handlesAfterSettling = HandleCount();
      bytesAfterSettling = PrivateBytes();
      partsBefore = engine->Counters().parts;
    }
  }
  engine->ReceiveStop();
  Sleep(100);
  const DWORD handles = HandleCount();
  const SIZE_T bytes = PrivateBytes();
  // Parts did arrive throughout.
  EXPECT_GT(engine->Counters().parts - partsBefore, kRounds);
  // A leak of one handle or one play block per round would show many times over these bounds.
  EXPECT_LE(handles, handlesAfterSettling + 20) << handlesAfterSettling << " handles after settling";
  EXPECT_LE(bytes, bytesAfterSettling + 1024 * 1024) << bytesAfterSettling << " private bytes after settling";
  std::printf("stress: %d rounds, %ld parts; handles %lu -> %lu, private bytes %lu -> %lu\n", kRounds,
              static_cast<long>(engine->Counters().parts), static_cast<unsigned long>(handlesAfterSettling),
              static_cast<unsigned long>(handles), static_cast<unsigned long>(bytesAfterSettling),
              static_cast<unsigned long>(bytes));
  engine.reset();
}

}  // namespace
