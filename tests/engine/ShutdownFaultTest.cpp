// Construction and destruction when something fails: an engine whose construction runs out of memory
// leaves no handle behind, and an engine whose device cannot be reset or closed never frees a block
// that the device may still hold.
#include "EngineTestSupport.h"

#include <mutex>

#include "ProcessCounters.h"
#include "TestAllocator.h"

namespace {

TEST(ConstructionTest, RunningOutOfMemoryAtAnyAllocationLeavesNoHandle) {
  AudioDataHandler::Create().reset();  // what is made once per process is made now
  int failures = 0;
  for (size_t n = 1; n < 1000; ++n) {
    SCOPED_TRACE(n);
    const DWORD before = HandleCount();
    test_allocator::FailNthAllocation(n);
    try {
      AudioDataHandler::Create().reset();
    } catch (...) {
    }
    const bool failed = test_allocator::FailureHappened();
    test_allocator::FailNthAllocation(0);
    EXPECT_EQ(HandleCount(), before);
    if (!failed) break;  // construction needed fewer than n allocations
    ++failures;
  }
  EXPECT_GT(failures, 3);
}

// A wave-out device that takes blocks and never gives them back, and whose reset either fails or
// does nothing; its close fails. It remembers every header it was given and what was in it.
struct StuckDevice {
  static std::mutex lock;
  static std::vector<std::pair<WAVEHDR*, WAVEHDR>> written;
  static bool resetFails;

  static MMRESULT WINAPI Open(HWAVEOUT* device, UINT, const WAVEFORMATEX*, DWORD_PTR, DWORD_PTR, DWORD flags) {
    if (flags & WAVE_FORMAT_QUERY) return MMSYSERR_NOERROR;
    *device = reinterpret_cast<HWAVEOUT>(0x5150);
    return MMSYSERR_NOERROR;
  }
  static MMRESULT WINAPI Prepare(HWAVEOUT, WAVEHDR* header, UINT) {
    header->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
  }
  static MMRESULT WINAPI Write(HWAVEOUT, WAVEHDR* header, UINT) {
    std::lock_guard<std::mutex> hold(lock);
    header->dwFlags |= WHDR_INQUEUE;
    written.emplace_back(header, *header);
    return MMSYSERR_NOERROR;
  }
  static MMRESULT WINAPI Unprepare(HWAVEOUT, WAVEHDR* header, UINT) {
    if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
  }
  static MMRESULT WINAPI Reset(HWAVEOUT) { return resetFails ? MMSYSERR_ERROR : MMSYSERR_NOERROR; }
  static MMRESULT WINAPI Close(HWAVEOUT) { return MMSYSERR_ERROR; }
  static constexpr AudioDataHandler::WaveOutCalls kCalls = {Open, Prepare, Write, Unprepare, Reset, Close};
};
std::mutex StuckDevice::lock;
std::vector<std::pair<WAVEHDR*, WAVEHDR>> StuckDevice::written;
bool StuckDevice::resetFails = false;

class ShutdownFaultTest : public EngineTest {};

TEST_F(ShutdownFaultTest, ADeviceThatCannotBeClosedKeepsItsBlocks) {
  const std::vector<std::string> parts = EncodeParts(kCodecUlaw, Sweep(4800), 240);
  for (bool resetFails : {true, false}) {
    SCOPED_TRACE(resetFails ? "reset fails" : "reset leaves the blocks playing");
    StuckDevice::resetFails = resetFails;
    StuckDevice::written.clear();
    AudioEngineHandle engine = NewEngine();
    engine->SetWaveOutCalls(StuckDevice::kCalls);
    ServeConfig(*engine, {"root.AudioSource.A0.AudioEncoding=G711", "root.Audio.A0.HttpMessageType=multipart"});
    ASSERT_TRUE(server_->Route("/audio", {MultipartAudio("audio/basic", parts, 2, StreamEnding::Stall(20000))}));
    ASSERT_EQ(engine->Initialize(), S_OK);
    ASSERT_TRUE(engine->OpenReceiveChannel());
    ASSERT_TRUE(WaitFor([&] { return engine->Counters().played >= static_cast<LONG>(parts.size()); }, 10000));
    test_allocator::PoisonFreedMemory(true);
    engine.reset();
    test_allocator::PoisonFreedMemory(false);
    // The device still holds every block it was given: none of them may have been freed.
    std::lock_guard<std::mutex> hold(StuckDevice::lock);
    ASSERT_FALSE(StuckDevice::written.empty());
    for (const auto& [header, given] : StuckDevice::written) {
      ASSERT_EQ(header->lpData, given.lpData);
      ASSERT_EQ(header->dwBufferLength, given.dwBufferLength);
    }
  }
}

}  // namespace
