// The transmit path under Wine: ALSA capture file -> wave-in -> capture thread -> encoder -> POST to
// the camera test server, for every encoder bit. Prints the time from a capture block's completion
// (its MM_WIM_DATA reaching the capture thread) to the end of its write into the POST (median and
// 99th percentile), and the capture thread's and the process's CPU time per second of transmitted
// audio. The file device has no clock (it captures about ten times faster than real time), so the
// CPU figures are per second of audio sent, not per second of wall time. No outside peer: printed,
// not compared.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CameraServer.h"
#include "EngineBenchSupport.h"
#include "engine/AudioDataHandler.h"

namespace {

// A sweep for the capture file, in the plug's 32-bit samples.
void WriteCapture(const std::string& path, size_t samples) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  double phase = 0;
  for (size_t i = 0; i < samples; ++i) {
    phase += 2 * 3.14159265358979 * (300.0 + 2500.0 * (i % 80000) / 80000.0) / 8000.0;
    const int32_t wide = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(
                                                  static_cast<int16_t>(12000 * std::sin(phase))))
                                              << 16);
    file.write(reinterpret_cast<const char*>(&wide), 4);
  }
}

struct Case {
  const char* name;
  uint32_t encoderBit;
  ULONG rate;
};

void Run(CameraServer& server, const std::string& capture, const Case& c, size_t blocks) {
  server.Reset();
  server.Route("/post", {Reply::Ok("text/plain", "")});
  WriteCapture(capture, blocks * (c.rate / 8000) * 240 * 12);
  QuietOwner owner;
  AudioEngineHandle engine = AudioDataHandler::Create();
  engine->SetOwner(&owner);
  engine->SetPopups(0);
  engine->SetTransmitURL(server.Url("/post"));
  engine->CurrentConfig().duplexMode = kDuplexFull;
  engine->CurrentConfig().encoderBit = c.encoderBit;
  std::vector<LONGLONG> latencies;
  latencies.reserve(blocks);
  double cpuAtFirst = 0, cpuAtLast = 0, threadAtFirst = 0, threadAtLast = 0;
  engine->SetPostObserver([&](LONGLONG captured, LONGLONG written) {
    if (latencies.size() >= blocks) return;
    if (latencies.empty()) {
      cpuAtFirst = ProcessCpuMs();
      threadAtFirst = ThreadCpuMs();
    }
    cpuAtLast = ProcessCpuMs();
    threadAtLast = ThreadCpuMs();
    latencies.push_back(written - captured);
  });
  if (!engine->OpenTransmitChannel()) {
    std::printf("%s: the POST did not open\n", c.name);
    return;
  }
  for (int waited = 0; latencies.size() < blocks && waited < 60000; waited += 20) Sleep(20);
  engine->SetPostObserver(nullptr);
  const size_t n = latencies.size();
  engine.reset();
  if (n < 2) {
    std::printf("%s: nothing was posted\n", c.name);
    return;
  }
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  std::vector<double> us;
  for (size_t i = 0; i < n; ++i) us.push_back(1e6 * latencies[i] / frequency.QuadPart);
  std::sort(us.begin(), us.end());
  // Every block is 30 ms of audio; the first block only starts the clocks.
  const double audioSeconds = (n - 1) * 0.030;
  std::printf("%-28s blocks %4zu  capture-to-POST median %6.1f us  p99 %7.1f us\n", c.name, n, us[n / 2],
              us[std::min(n - 1, n * 99 / 100)]);
  std::printf("%-28s cpu per s of audio: capture thread (encode, write) %.3f %% of one core, process %.2f %%\n",
              c.name, (threadAtLast - threadAtFirst) / audioSeconds / 10.0, (cpuAtLast - cpuAtFirst) / audioSeconds / 10.0);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t blocks = argc > 1 ? static_cast<size_t>(std::max(10, std::atoi(argv[1]))) : 1000;
  const char* capture = std::getenv("SONVEL_CAPTURE_FILE");
  CameraServer server;
  if (capture == nullptr || !server.Start()) {
    std::printf("transmit path bench: %s\n", capture ? "the camera test server did not start" : "SONVEL_CAPTURE_FILE unset");
    return 1;
  }
  const Case cases[] = {
      {"transmit_path/ulaw", kEncoderUlaw, 8000},     {"transmit_path/alaw", kEncoderAlaw, 8000},
      {"transmit_path/g726_24", kEncoderG726_24, 8000}, {"transmit_path/g726_32", kEncoderG726_32, 8000},
      {"transmit_path/ulaw_16k", kEncoderUlaw16k, 16000},
  };
  for (const Case& c : cases) Run(server, std::string("Z:") + capture, c, blocks);
  return 0;
}
