// The decoder's lifetime: a release on the host's thread (FreeDMO, as a closing speaker does) while a
// part is being decoded on the delivery thread must not pull the decoder from under that part.
#include "EngineTestSupport.h"

#include "AacTestDecoder.h"
#include "ControlTestSupport.h"

namespace {

// One AU after its 4-byte AU-header section (16 bits of header length, then 13 bits of AU size).
std::string AuPart(size_t i) {
  std::string au(200, static_cast<char>(i));
  const unsigned bits = static_cast<unsigned>(au.size()) << 3;
  return std::string{'\0', '\x10', static_cast<char>(bits >> 8), static_cast<char>(bits & 0xff)} + au;
}

class DecoderLifetimeTest : public EngineTest {
 protected:
  static DWORD Regsvr32Aac(bool unregister) {
    return RunProgram(std::wstring(L"regsvr32.exe /s ") + (unregister ? L"/u " : L"") + L"\"" +
                      Widen(std::string("Z:") + AAC_TEST_DECODER_PATH) + L"\"");
  }
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(Regsvr32Aac(false), 0u);
    HMODULE module = LoadLibraryA(AAC_TEST_DECODER_PATH);
    ASSERT_NE(module, nullptr);
    setPause_ = reinterpret_cast<AacTestDecoderSetOutputPauseFn>(GetProcAddress(module, "AacTestDecoderSetOutputPause"));
    callsInside_ = reinterpret_cast<AacTestDecoderCountFn>(GetProcAddress(module, "AacTestDecoderCallsInside"));
    releasedInUse_ = reinterpret_cast<AacTestDecoderCountFn>(GetProcAddress(module, "AacTestDecoderReleasedInUse"));
    ASSERT_TRUE(setPause_ && callsInside_ && releasedInUse_);
  }
  void TearDown() override {
    if (setPause_) setPause_(0);
    // The stand-in is no part of the module's registration, which other programs check.
    EXPECT_EQ(Regsvr32Aac(true), 0u);
  }

  AacTestDecoderSetOutputPauseFn setPause_ = nullptr;
  AacTestDecoderCountFn callsInside_ = nullptr;
  AacTestDecoderCountFn releasedInUse_ = nullptr;
};

TEST_F(DecoderLifetimeTest, AReleaseWhileAPartIsDecodedWaitsForThatPart) {
  AudioEngineHandle engine = NewEngine();
  ServeConfig(*engine, {"root.AudioSource.A0.AudioEncoding=aac", "root.Audio.A0.HttpMessageType=multipart"});
  std::vector<std::string> parts;
  for (size_t i = 0; i < 6; ++i) parts.push_back(AuPart(i));
  ASSERT_TRUE(server_->Route("/audio", {MultipartAudio("audio/mpeg4-generic;config=1408", parts, 20)}));
  ASSERT_EQ(engine->Initialize(), S_OK);
  const LONG releasedBefore = releasedInUse_();
  setPause_(300);
  ASSERT_TRUE(engine->OpenReceiveChannel());
  ASSERT_TRUE(WaitFor([&] { return callsInside_() > 0; }, 10000));
  // The host's thread releases the decoder while the delivery thread is inside ProcessOutput.
  engine->FreeDMO();
  ASSERT_TRUE(WaitFor([&] { return callsInside_() == 0; }, 5000));
  setPause_(0);
  EXPECT_EQ(releasedInUse_() - releasedBefore, 0);
  // The part that was being decoded is still played; the next ones set a new decoder up.
  EXPECT_TRUE(WaitFor([&] { return engine->StreamEnded(); }, 10000));
  EXPECT_GE(engine->Counters().played, 1);
  EXPECT_TRUE(engine->CloseSpeaker());
}

}  // namespace
