// The receive path end to end: camera test server -> engine -> ALSA file device. What was played is
// compared with the codec's own decode of what was served.
#include "EngineTestSupport.h"

#include "engine/AudioStatus.h"

namespace {

class ReceiveTest : public EngineTest {
 protected:
  struct Stream {
    std::vector<std::string> config;
    bool multipart;
    std::string contentType;  // of each part, or of the single-part body
    uint32_t codec;
    size_t partBytes;
  };

  static Stream Mulaw(bool multipart) {
    return {{"root.AudioSource.A0.AudioEncoding=G711", HttpType(multipart)}, multipart, "audio/basic", kCodecUlaw, 240};
  }

  static std::string HttpType(bool multipart) {
    return std::string("root.Audio.A0.HttpMessageType=") + (multipart ? "multipart" : "singlepart");
  }

  Reply Serve(const Stream& s, const std::vector<std::string>& parts, int pauseMs,
              StreamEnding ending = StreamEnding::Close()) {
    return s.multipart ? MultipartAudio(s.contentType, parts, pauseMs, ending)
                       : SinglepartAudio(s.contentType, parts, pauseMs, ending);
  }

  // An engine with the stream's configuration read and its reader made.
  AudioEngineHandle Ready(const Stream& s, const std::vector<Reply>& audio) {
    AudioEngineHandle engine = NewEngine();
    engine->SetAudioBufferSize(150);  // a short pre-buffer wait (300 ms)
    ServeConfig(*engine, s.config);
    EXPECT_TRUE(server_->Route("/audio", audio));
    EXPECT_EQ(engine->Initialize(), S_OK);
    owner_.Clear();
    return engine;
  }
};

TEST_F(ReceiveTest, PlaysExactlyWhatTheCodecDecodes) {
  const Stream streams[] = {
      Mulaw(true),
      Mulaw(false),
      {{"root.AudioSource.A0.AudioEncoding=G721", HttpType(true)}, true, "audio/G726-32", kCodecAdpcm32, 120},
      {{"root.AudioSource.A0.AudioEncoding=G721", HttpType(false)}, false, "audio/G726-32", kCodecAdpcm32, 120},
      {{"root.AudioSource.A0.AudioEncoding=G723", HttpType(true)}, true, "audio/G726-24", kCodecAdpcm24, 90},
      {{"root.AudioSource.A0.AudioEncoding=G723", HttpType(false)}, false, "audio/G726-24", kCodecAdpcm24, 90},
      // Parts longer than the announced size are decoded whole, not dropped or cut.
      {{"root.AudioSource.A0.AudioEncoding=G723", HttpType(true)}, true, "audio/G726-24", kCodecAdpcm24, 100},
      // Parts of a type that announces nothing: the configured encoding chooses the decoder, and a
      // part longer than the default decoded size still fits its work buffer.
      {{"root.AudioSource.A0.AudioEncoding=G711", HttpType(true)}, true, "text/plain", kCodecUlaw, 300},
  };
  for (const Stream& s : streams) {
    SCOPED_TRACE(s.contentType + (s.multipart ? " multipart, " : " single-part, ") + std::to_string(s.partBytes));
    const std::vector<std::string> parts = EncodeParts(s.codec, Sweep(12000), s.partBytes);
    AudioEngineHandle engine = Ready(s, {Serve(s, parts, 5)});
    ASSERT_TRUE(engine->OpenReceiveChannel());
    EXPECT_TRUE(WaitPlayed(*engine, static_cast<LONG>(parts.size())));
    EXPECT_TRUE(engine->CloseSpeaker());
    const AudioDataHandler::ReceiveCounters counters = engine->Counters();
    EXPECT_EQ(counters.played, static_cast<LONG>(parts.size()) + counters.repeats);
    EXPECT_TRUE(PlayedInOrder(PlayedAudio(), ReferenceDecodeParts(s.codec, parts), counters.repeats));
    // The end of the stream is reported once.
    EXPECT_EQ(owner_.Codes(), std::vector<HRESULT>{AUDIO_E_STREAM_STARTED});
  }
}

TEST_F(ReceiveTest, PreBufferDelayAndRepeatsBelowTheThreshold) {
  const Stream s = Mulaw(true);
  const std::vector<std::string> parts = EncodeParts(kCodecUlaw, Sweep(8000), 240);
  AudioEngineHandle engine = Ready(s, {Serve(s, parts, 30)});
  ASSERT_EQ(engine->SetAudioBufferSize(150), S_OK);
  EXPECT_EQ(engine->GetAudioBufferSize(), 200);
  std::vector<std::pair<LONGLONG, LONGLONG>> writes;
  engine->SetWriteObserver([&](LONGLONG arrival, LONGLONG written) { writes.emplace_back(arrival, written); });
  ASSERT_TRUE(engine->OpenReceiveChannel());
  ASSERT_TRUE(WaitPlayed(*engine, static_cast<LONG>(parts.size())));
  engine->CloseSpeaker();

  // The first part waited the pre-buffer delay of the row (300 ms); the next ones did not.
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  ASSERT_EQ(writes.size(), parts.size());
  const double firstMs = 1000.0 * (writes[0].second - writes[0].first) / frequency.QuadPart;
  const double secondMs = 1000.0 * (writes[1].second - writes[1].first) / frequency.QuadPart;
  EXPECT_GE(firstMs, 290.0);
  EXPECT_LT(secondMs, 100.0);

  // While the queue is short every part goes out twice in a row, the repeat right after it.
  const AudioDataHandler::ReceiveCounters counters = engine->Counters();
  EXPECT_GT(counters.repeats, 0);
  EXPECT_TRUE(PlayedInOrder(PlayedAudio(), ReferenceDecodeParts(kCodecUlaw, parts), counters.repeats));
  EXPECT_EQ(counters.played, static_cast<LONG>(parts.size()) + counters.repeats);
}

TEST_F(ReceiveTest, MutedSpeakerDecodesAndPlaysNothing) {
  const Stream s = Mulaw(true);
  const std::vector<std::string> parts = EncodeParts(kCodecUlaw, Sweep(4000), 240);
  AudioEngineHandle engine = Ready(s, {Serve(s, parts, 2)});
  engine->SetReceiveMute(VARIANT_TRUE);
  EXPECT_EQ(engine->GetReceiveMute(), VARIANT_TRUE);
  ASSERT_TRUE(engine->OpenReceiveChannel());
  ASSERT_TRUE(WaitFor([&] { return engine->StreamEnded(); }, 10000));
  engine->CloseSpeaker();
  EXPECT_GE(engine->Counters().parts, static_cast<LONG>(parts.size()));
  EXPECT_EQ(engine->Counters().played, 0);
  EXPECT_TRUE(PlayedAudio().empty());
}

TEST_F(ReceiveTest, DroppedConnectionIsReportedAndANewStartReceivesAgain) {
  for (bool multipart : {true, false}) {
    SCOPED_TRACE(multipart ? "multipart" : "single-part");
    const Stream s = Mulaw(multipart);
    const std::vector<std::string> first = EncodeParts(kCodecUlaw, Sweep(2400), 240);
    std::vector<int16_t> falling = Sweep(4800);
    for (int16_t& sample : falling) sample = static_cast<int16_t>(-sample);
    const std::vector<std::string> second = EncodeParts(kCodecUlaw, falling, 240);
    AudioEngineHandle engine =
        Ready(s, {Serve(s, first, 2, StreamEnding::Drop()), Serve(s, second, 2)});
    ASSERT_TRUE(engine->OpenReceiveChannel());
    ASSERT_TRUE(WaitFor([&] { return engine->StreamEnded(); }, 10000));
    EXPECT_FALSE(engine->IsReceiveOpen());
    EXPECT_EQ(owner_.Codes(), std::vector<HRESULT>{AUDIO_E_STREAM_STARTED});

    owner_.Clear();
    ASSERT_TRUE(engine->OpenReceiveChannel());
    EXPECT_TRUE(WaitPlayed(*engine, static_cast<LONG>(first.size() + second.size())));
    engine->CloseSpeaker();
    // The device stayed open across both streams: the second follows the first.
    const std::string played = PlayedAudio();
    const std::vector<std::string> decoded = ReferenceDecodeParts(kCodecUlaw, second);
    const size_t start = played.find(decoded.front());
    ASSERT_NE(start, std::string::npos);
    EXPECT_TRUE(PlayedInOrder(played.substr(start), decoded));
  }
}

TEST_F(ReceiveTest, StopByTheHostIsNoFailure) {
  for (bool multipart : {true, false}) {
    SCOPED_TRACE(multipart ? "multipart" : "single-part");
    const Stream s = Mulaw(multipart);
    const std::vector<std::string> parts = EncodeParts(kCodecUlaw, Sweep(2400), 240);
    AudioEngineHandle engine = Ready(s, {Serve(s, parts, 2, StreamEnding::Stall(20000))});
    ASSERT_TRUE(engine->OpenReceiveChannel());
    ASSERT_TRUE(WaitFor([&] { return engine->Counters().played >= static_cast<LONG>(parts.size()); }, 10000));
    // A second start while receiving answers open and changes nothing.
    EXPECT_TRUE(engine->OpenReceiveChannel());
    const DWORD start = GetTickCount();
    EXPECT_EQ(engine->ReceiveStop(), S_OK);
    EXPECT_LT(GetTickCount() - start, 3000u);
    EXPECT_FALSE(engine->IsReceiveOpen());
    EXPECT_TRUE(owner_.Codes().empty());
  }
}

// Parts that come faster than the device plays fill the queue to the host's maximum: the rest are
// dropped and counted, and playing goes on once the queue has room again.
TEST_F(ReceiveTest, AFullQueueDropsAndCountsPartsAndPlayingGoesOn) {
  const std::vector<std::string> burst = EncodeParts(kCodecUlaw, Sweep(240 * 150), 240);
  std::vector<int16_t> falling = Sweep(240 * 20);
  for (int16_t& sample : falling) sample = static_cast<int16_t>(-sample);
  const std::vector<std::string> paced = EncodeParts(kCodecUlaw, falling, 240);
  Reply stream = Reply::Head(200, "OK", {{"Content-Type", "multipart/x-mixed-replace; boundary=myboundary"},
                                         {"Connection", "close"}});
  for (const std::string& part : burst) stream.Send(MultipartPart("audio/basic", part));
  stream.Sleep(1500);  // the device catches up
  for (const std::string& part : paced) stream.Send(MultipartPart("audio/basic", part)).Sleep(30);
  stream.Send("--myboundary--\r\n");

  AudioEngineHandle engine = Ready(Mulaw(true), {stream});
  ASSERT_EQ(engine->SetAudioBufferSize(20), S_OK);  // at most 20 queued, no pre-buffer wait
  ASSERT_TRUE(engine->OpenReceiveChannel());
  ASSERT_TRUE(WaitFor([&] { return engine->StreamEnded() && engine->Counters().queued == 0; }, 15000));
  engine->CloseSpeaker();

  const AudioDataHandler::ReceiveCounters counters = engine->Counters();
  EXPECT_GT(counters.dropped, 0);
  // Every part was played or counted as dropped.
  EXPECT_EQ(counters.played - counters.repeats + counters.dropped, static_cast<LONG>(burst.size() + paced.size()));
  // The paced parts after the drops all played, in order, at the end.
  const std::string played = PlayedAudio();
  const std::vector<std::string> decoded = ReferenceDecodeParts(kCodecUlaw, paced);
  const size_t start = played.find(decoded.front());
  ASSERT_NE(start, std::string::npos);
  EXPECT_TRUE(PlayedInOrder(played.substr(start), decoded));
}

// A configuration that stops receiving (transmit only, or audio disabled) opens no stream, and
// closes the speaker that the last stream left open: the next stream starts on a new device.
TEST_F(ReceiveTest, AConfigurationThatStopsReceivingClosesTheSpeaker) {
  for (const char* line : {"root.Audio.DuplexMode=post", "root.Audio.A0.Enabled=no"}) {
    SCOPED_TRACE(line);
    ASSERT_TRUE(server_->Reset());
    const Stream s = Mulaw(true);
    const std::vector<std::string> first = EncodeParts(kCodecUlaw, Sweep(2400), 240);
    std::vector<int16_t> falling = Sweep(2400);
    for (int16_t& sample : falling) sample = static_cast<int16_t>(-sample);
    const std::vector<std::string> second = EncodeParts(kCodecUlaw, falling, 240);
    AudioEngineHandle engine = Ready(s, {Serve(s, first, 2), Serve(s, second, 2)});
    ASSERT_TRUE(engine->OpenReceiveChannel());
    ASSERT_TRUE(WaitPlayed(*engine, static_cast<LONG>(first.size())));

    std::vector<std::string> stopping = s.config;
    stopping.push_back(line);
    ServeConfig(*engine, stopping);
    engine->Initialize();
    EXPECT_FALSE(engine->OpenReceiveChannel());
    EXPECT_EQ(server_->Requests().size(), 3u) << "no second stream was asked for";

    // Each answer overwrites only what it names.
    std::vector<std::string> receiving = s.config;
    receiving.insert(receiving.end(), {"root.Audio.DuplexMode=full", "root.Audio.A0.Enabled=yes"});
    ServeConfig(*engine, receiving);
    ASSERT_EQ(engine->Initialize(), S_OK);
    ASSERT_TRUE(engine->OpenReceiveChannel());
    ASSERT_TRUE(WaitPlayed(*engine, static_cast<LONG>(first.size() + second.size())));
    engine->CloseSpeaker();
    EXPECT_TRUE(PlayedInOrder(PlayedAudio(), ReferenceDecodeParts(kCodecUlaw, second)));
  }
}

// Releasing the engine while parts arrive or while the server stalls returns within a bound, and
// nothing of the engine runs afterwards.
TEST_F(ReceiveTest, ShutdownIsBoundedAndFinal) {
  struct Case {
    const char* name;
    bool multipart;
    bool stall;
  } cases[] = {
      {"multipart, parts arriving", true, false},
      {"multipart, server stalled", true, true},
      {"single-part, parts arriving", false, false},
      {"single-part, server stalled", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Stream s = Mulaw(c.multipart);
    const std::vector<std::string> parts = EncodeParts(kCodecUlaw, Sweep(c.stall ? 2400 : 80000), 240);
    TestOwner owner;
    AudioEngineHandle engine = Ready(s, {Serve(s, parts, c.stall ? 0 : 30, StreamEnding::Stall(20000))});
    engine->SetOwner(&owner);
    engine->SetAudioBufferSize(300);  // a pre-buffer wait of a second is under way at the release
    ASSERT_TRUE(engine->OpenReceiveChannel());
    ASSERT_TRUE(WaitFor([&] { return engine->Counters().parts >= 3; }, 10000));
    Sleep(c.stall ? 1200 : 0);
    const DWORD start = GetTickCount();
    engine.reset();
    EXPECT_LT(GetTickCount() - start, 3000u);
    owner.MarkClosed();
    Sleep(300);
    EXPECT_EQ(owner.CallsAfterClose(), 0);
    EXPECT_TRUE(owner.Codes().empty());  // a release is no failed stream
  }
}

}  // namespace
