// The receive path under Wine: camera test server -> part reader -> engine -> wave-out device, one
// stream at a camera's pace (one 30 ms part every 30 ms). Prints, for mu-law and G.726-32, the time
// from a part's hand-over by the reader to its wave-out write (median and 99th percentile) and the
// process's CPU time per second of received audio. These have no outside peer, so the figures are
// printed, not compared.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CameraServer.h"
#include "ControlTestSupport.h"
#include "EngineBenchSupport.h"
#include "codec/Codec.h"
#include "engine/AudioDataHandler.h"

namespace {

// Measures how quickly received audio reaches the output device, and what that costs in CPU time.
// A sine is encoded once and cut into parts, which the test server then sends at a steady pace to
// an engine created for each codec. An observer installed before the stream opens records one
// latency per written part and samples the CPU clocks on the thread that calls it. The figures are
// worked out only after the stream has ended and the engine is gone. The baseline printed first
// shows how much of the process's CPU time an idle device takes.
std::vector<std::string> Parts(uint32_t codec, size_t count, size_t partBytes) {
  std::vector<int16_t> pcm(count * 240);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(9000 * std::sin(i * 0.07));
  CodecOps* ops = CreateCodecOps(codec);
  void* state = ops->create();
  CodecByteBuffer in{reinterpret_cast<uint8_t*>(pcm.data()), 0, static_cast<uint32_t>(pcm.size() * 2),
                     static_cast<uint32_t>(pcm.size() * 2)};
  CodecByteBuffer out{};
  // The 64 bytes are just a starting size: 300 blocks of mu-law come to 72000 bytes, so this
  // relies on encode enlarging the buffer.
  InitByteBuffer(&out, 64);
  ops->encode(&in, &out, state);
  std::vector<std::string> parts;
  // Only whole parts are kept. At 240 bytes each, 72000 bytes give 300 parts; a shorter remainder
  // would be dropped.
  for (size_t at = 0; at + partBytes <= out.length; at += partBytes)
    parts.emplace_back(reinterpret_cast<char*>(out.data) + at, partBytes);
  FreeByteBuffer(&out);
  ops->destroy(state);
  CodecFree(ops);
  return parts;
}


// What the process spends with a wave-out device open and nothing to play (the platform's mixer),
// per second.
double IdleDeviceCpuMsPerSecond() {
  WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
  HWAVEOUT device = nullptr;
  // Without a device the baseline is reported as 0 and the bench goes on.
  if (waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) return 0;
  // Three seconds at 16000 bytes per second, longer than the 2.2 seconds slept below, so the
  // device does not run dry during the measurement.
  std::vector<char> silence(16000 * 3);
  WAVEHDR header{};
  header.lpData = silence.data();
  header.dwBufferLength = static_cast<DWORD>(silence.size());
  waveOutPrepareHeader(device, &header, sizeof header);
  waveOutWrite(device, &header, sizeof header);
  // Lets the cost of opening the device pass before the clock is read.
  Sleep(200);
  const double start = ProcessCpuMs();
  Sleep(2000);
  const double cpu = ProcessCpuMs() - start;
  // The buffer is still queued at this point. Reset returns it, and without that neither
  // unpreparing the header nor closing the device would succeed.
  waveOutReset(device);
  waveOutUnprepareHeader(device, &header, sizeof header);
  waveOutClose(device);
  return cpu / 2.0;
}

// Streams one codec and prints its two lines. Returns false when the stream does not open or fewer
// than two parts were written.
bool Run(CameraServer& server, const char* name, const char* encoding, const char* partType, uint32_t codec,
         size_t partBytes, size_t count) {
  const std::vector<std::string> parts = Parts(codec, count, partBytes);
  server.Reset();
  server.Route("/config", {ConfigList({std::string("root.AudioSource.A0.AudioEncoding=") + encoding,
                                       "root.Audio.A0.HttpMessageType=multipart"})});
  server.Route("/audio", {MultipartAudio(partType, parts, 30)});

  QuietOwner owner;
  AudioEngineHandle engine = AudioDataHandler::Create();
  engine->SetOwner(&owner);
  engine->SetAudioBufferSize(20);  // no pre-buffer wait: every part is measured the same way
  engine->SetConfigURL(server.Url("/config"));
  engine->SetReceiveURL(server.Url("/audio"));
  std::vector<LONGLONG> latencies;
  // Reserved up front so that the observer does not allocate while it is being timed.
  latencies.reserve(parts.size());
  double cpuAtFirst = 0, deliveryAtFirst = 0, deliveryAtLast = 0;
  engine->SetWriteObserver([&](LONGLONG arrival, LONGLONG written) {
    // The first part only starts the clocks, which keeps connection and setup out of the CPU
    // figures.
    if (latencies.empty()) {
      cpuAtFirst = ProcessCpuMs();
      deliveryAtFirst = ThreadCpuMs();
    }
    deliveryAtLast = ThreadCpuMs();
    latencies.push_back(written - arrival);
  });
  if (FAILED(engine->Initialize()) || !engine->OpenReceiveChannel()) {
    std::printf("%s: the stream did not open\n", name);
    return false;
  }
  // Waits for the stream's end in steps of 20 ms, with a limit of about 60 s. The default 300
  // parts take about 9 s; more than about 2000 would reach the limit.
  for (int waited = 0; !engine->StreamEnded() && waited < 60000; waited += 20) Sleep(20);
  // Read before the engine is torn down, so that the teardown is not counted.
  const double cpu = ProcessCpuMs() - cpuAtFirst;
  engine.reset();
  // Two parts are the minimum, since the CPU figures are divided by the time between the first and
  // the last.
  if (latencies.size() < 2) {
    std::printf("%s: nothing was played\n", name);
    return false;
  }

  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  std::vector<double> us;
  // Performance counter ticks to microseconds: at 10 MHz, 5000 ticks are 500 us.
  for (LONGLONG ticks : latencies) us.push_back(1e6 * ticks / frequency.QuadPart);
  std::sort(us.begin(), us.end());
  const double median = us[us.size() / 2];
  // With 300 sorted values this is index 297, and the median above is index 150.
  const double p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  // There is one interval fewer than parts: 300 parts span 299 * 0.030 = 8.97 s.
  const double audioSeconds = (latencies.size() - 1) * 0.030;
  const double cpuPerSecond = cpu / audioSeconds;
  const double deliveryPerSecond = (deliveryAtLast - deliveryAtFirst) / audioSeconds;
  std::printf("%-22s parts %4zu  arrival-to-write median %6.1f us  p99 %6.1f us  [goal: median < 1000 us]\n", name,
              latencies.size(), median, p99);
  // Milliseconds of CPU per second divided by 10 give percent of a core: 5 ms per second is 0.5 %.
  std::printf("%-22s cpu per s of audio: process %.2f %% of one core, delivery thread (read, decode, queue, "
              "write) %.2f %%  [goal: < 1 %%]\n",
              name, cpuPerSecond / 10.0, deliveryPerSecond / 10.0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number parses as 0 and is raised to the minimum of 10 parts.
  size_t count = argc > 1 ? static_cast<size_t>(std::max(10, std::atoi(argv[1]))) : 300;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (Regsvr32(false) != 0 || LoadLibraryW(SonvelDllPath().c_str()) == nullptr) {
    std::printf("receive path bench: Sonvel.dll could not be registered\n");
    return 1;
  }
  CameraServer server;
  if (!server.Start()) {
    std::printf("receive path bench: the camera test server did not start\n");
    return 1;
  }
  std::printf("%-22s process cpu with an idle wave-out device: %.2f %% of one core\n", "receive_path/baseline",
              IdleDeviceCpuMsPerSecond() / 10.0);
  bool ok = Run(server, "receive_path/mulaw", "G711", "audio/basic", kCodecUlaw, 240, count);
  // Run stands to the left of && so that the second codec is measured even when the first failed.
  // Its parts are 120 bytes because 240 samples take 4 bits each.
  ok = Run(server, "receive_path/g726_32", "G721", "audio/G726-32", kCodecAdpcm32, 120, count) && ok;
  return ok ? 0 : 1;
}
