// The jitter buffer on a device that keeps real time (a sound server's null sink, see
// run-under-pulse.sh): the pre-buffer wait, each part played once once the queue is above its
// threshold, drops only past the host's maximum, and the time from a part's arrival to its write.
// The file device of the other tests has no clock, so none of this can be seen there.
#include "EngineTestSupport.h"

#include <algorithm>

namespace {

constexpr double kPartMs = 30.0;  // 240 bytes of mu-law at 8000 Hz

class ClockedReceiveTest : public EngineTest {
 protected:
  // One write of a decoded part: its latency and the queue it found.
  struct Write {
    double latencyMs;
    LONG queued;   // entries queued with this part, before its repeat (if any)
    LONG repeats;  // repeats made before this part
  };

  struct Run {
    std::vector<Write> writes;
    AudioDataHandler::ReceiveCounters counters;
    JitterSettings jitter;
    double playedMs;  // from the first write until every block had finished
  };

  Run Play(LONG bufferSize, size_t partCount, int pauseMs) {
    Run run{};
    const std::vector<std::string> parts = EncodeParts(kCodecUlaw, Sweep(partCount * 240), 240);
    AudioEngineHandle engine = NewEngine();
    ServeConfig(*engine, {"root.AudioSource.A0.AudioEncoding=G711", "root.Audio.A0.HttpMessageType=multipart"});
    EXPECT_TRUE(server_->Route("/audio", {MultipartAudio("audio/basic", parts, pauseMs)}));
    EXPECT_EQ(engine->Initialize(), S_OK);
    engine->SetAudioBufferSize(bufferSize);
    run.jitter = engine->CurrentJitterSettings();
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    LONGLONG firstWrite = 0;
    engine->SetWriteObserver([&](LONGLONG arrival, LONGLONG written) {
      const AudioDataHandler::ReceiveCounters c = engine->Counters();
      if (run.writes.empty()) firstWrite = written;
      run.writes.push_back({1000.0 * static_cast<double>(written - arrival) / frequency.QuadPart, c.queued, c.repeats});
    });
    EXPECT_TRUE(engine->OpenReceiveChannel());
    EXPECT_TRUE(WaitFor(
        [&] {
          const AudioDataHandler::ReceiveCounters c = engine->Counters();
          return engine->StreamEnded() && c.queued == 0 && c.parts >= static_cast<LONG>(partCount);
        },
        30000));
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    run.playedMs = 1000.0 * static_cast<double>(now.QuadPart - firstWrite) / frequency.QuadPart;
    run.counters = engine->Counters();
    engine->CloseSpeaker();
    return run;
  }
};

TEST_F(ClockedReceiveTest, ARealTimeCameraIsPlayedOnceAtTheDevicesPace) {
  const size_t kParts = 100;
  const Run run = Play(150, kParts, static_cast<int>(kPartMs));
  ASSERT_EQ(run.jitter.preBufferDelayMs, 300u);
  ASSERT_EQ(run.writes.size(), kParts);
  const AudioDataHandler::ReceiveCounters& c = run.counters;

  // The device keeps time: what was written took its length to play (a device without a clock
  // plays it about four times faster). Generous: the machine is shared.
  EXPECT_GE(run.playedMs, 0.9 * kPartMs * c.played);
  EXPECT_LE(run.playedMs, 1.5 * kPartMs * c.played + 1000);

  // The first part waits the pre-buffer delay; the others go to the device as they arrive.
  EXPECT_GE(run.writes[0].latencyMs, 290.0);
  EXPECT_LT(run.writes[0].latencyMs, 1300.0);
  std::vector<double> later;
  for (size_t i = 1; i < run.writes.size(); ++i) later.push_back(run.writes[i].latencyMs);
  std::sort(later.begin(), later.end());
  EXPECT_LT(later[later.size() / 2], 50.0);
  EXPECT_LT(later[later.size() * 95 / 100], 250.0);

  // Parts are repeated only while the queue is short: the parts that waited behind the pre-buffer
  // fill it, and from then on, at the device's pace, every part is played once.
  for (size_t i = 0; i + 1 < run.writes.size(); ++i)
    if (run.writes[i + 1].repeats > run.writes[i].repeats)
      EXPECT_LT(run.writes[i].queued, static_cast<LONG>(run.jitter.playThreshold)) << "part " << i;
  size_t filled = 0;
  while (filled < run.writes.size() && run.writes[filled].queued < static_cast<LONG>(run.jitter.playThreshold))
    ++filled;
  EXPECT_LT(filled, kParts / 4) << "the queue never reached its threshold";
  // A stall of the busy machine may drain the queue once; a device without a clock repeats nearly
  // every part.
  EXPECT_LE(c.repeats, 2 * static_cast<LONG>(run.jitter.playThreshold)) << "a sound card repeats only while it fills";
  EXPECT_EQ(c.dropped, 0);
  EXPECT_EQ(c.played, static_cast<LONG>(kParts) + c.repeats);
  std::printf("clocked: %ld parts, %ld repeats, %ld dropped, deepest queue %ld, first write after %.0f ms, "
              "median later %.1f ms, played in %.0f ms\n",
              static_cast<long>(c.parts), static_cast<long>(c.repeats), static_cast<long>(c.dropped),
              static_cast<long>(c.deepest), run.writes[0].latencyMs, later[later.size() / 2], run.playedMs);
}

TEST_F(ClockedReceiveTest, PartsAreDroppedOnlyPastTheHostsMaximum) {
  struct Case {
    const char* name;
    LONG bufferSize;
    size_t parts;
    bool dropsExpected;
  } cases[] = {
      // 3 s of audio at once: faster than real time, but the queue holds it (maximum 200).
      {"burst within the maximum", 150, 100, false},
      // 4.5 s at once against a maximum of 20 blocks (0.6 s).
      {"burst past the maximum", 20, 150, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Run run = Play(k.bufferSize, k.parts, 0);
    const AudioDataHandler::ReceiveCounters& c = run.counters;
    const LONG maximum = static_cast<LONG>(run.jitter.maximumQueued);
    if (k.dropsExpected) {
      EXPECT_GT(c.dropped, 0);
      // A part is dropped only while more than the maximum are queued: the queue never goes past
      // the maximum by more than the part and its repeat.
      EXPECT_LE(c.deepest, maximum + 2);
      EXPECT_GE(c.deepest, maximum);
    } else {
      EXPECT_EQ(c.dropped, 0);
      EXPECT_LT(c.deepest, maximum);
    }
    EXPECT_EQ(c.parts, static_cast<LONG>(k.parts) + 1);  // the stream's end comes as an empty part
    EXPECT_EQ(c.played, static_cast<LONG>(k.parts) - c.dropped + c.repeats);
    std::printf("clocked, %s: %ld parts, %ld repeats, %ld dropped, deepest queue %ld of %ld\n", k.name,
                static_cast<long>(c.parts), static_cast<long>(c.repeats), static_cast<long>(c.dropped),
                static_cast<long>(c.deepest), static_cast<long>(maximum));
  }
}

}  // namespace
