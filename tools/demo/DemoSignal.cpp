// Writes the demo's test signal and its coded streams into a folder:
//
//   tune.pcm                 the source: 8000 Hz mono 16-bit little-endian PCM
//   ulaw.bin, ulaw.pcm       G.711 mu-law codes, and the codec's decode of them part by part
//   g726-32.bin, g726-32.pcm G.726 at 32 kbit/s, likewise
//
// The signal is a little tune over a quiet rising sweep, so that no two 30 ms blocks are alike and a
// repeated or missing block shows in what was played. Parts are 30 ms (240 mu-law bytes, 120 G.726
// bytes): the transport removes trailing CR LF pairs from every part, so the level is nudged until no
// part ends with one.
//
// usage: demo_signal FOLDER [SECONDS]
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/Codec.h"

namespace {

constexpr int kRate = 8000;
constexpr double kPi = 3.14159265358979323846;

struct Note {
  int midi;   // 0: rest
  int beats;  // in eighths
};

// A plain folk tune in C major.
const Note kTune[] = {{60, 2}, {62, 2}, {64, 2}, {60, 2}, {60, 2}, {62, 2}, {64, 2}, {60, 2},
                      {64, 2}, {65, 2}, {67, 4}, {64, 2}, {65, 2}, {67, 4}, {67, 1}, {69, 1},
                      {67, 1}, {65, 1}, {64, 2}, {60, 2}, {67, 1}, {69, 1}, {67, 1}, {65, 1},
                      {64, 2}, {60, 2}, {60, 2}, {55, 2}, {60, 4}, {0, 2}};

std::vector<int16_t> MakeTune(double seconds, double gain) {
  const size_t total = static_cast<size_t>(seconds * kRate);
  std::vector<int16_t> pcm(total);
  const double eighth = 0.18;  // seconds
  size_t note = 0;
  double noteStart = 0, phase = 0;
  for (size_t i = 0; i < total; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const size_t count = sizeof(kTune) / sizeof(kTune[0]);
    while (t >= noteStart + kTune[note % count].beats * eighth) {
      noteStart += kTune[note % count].beats * eighth;
      ++note;
    }
    const Note& n = kTune[note % count];
    double value = 0;
    if (n.midi != 0) {
      const double frequency = 440.0 * std::pow(2.0, (n.midi - 69) / 12.0);
      const double age = t - noteStart;
      const double envelope = std::min(1.0, age / 0.01) * std::exp(-age / 0.6);
      phase += 2 * kPi * frequency / kRate;
      value = envelope * (0.8 * std::sin(phase) + 0.2 * std::sin(2 * phase));
    }
    // The sweep: 200 Hz to 3000 Hz over the whole signal, far below the tune.
    const double sweep = 0.03 * std::sin(2 * kPi * (200 * t + (2800 / (2 * seconds)) * t * t));
    pcm[i] = static_cast<int16_t>(std::lround(gain * 12000 * (value + sweep)));
  }
  return pcm;
}

// Runs one codec direction over `in` in pieces of `piece` bytes, one coder state for the whole run,
// as the decoder does part by part.
std::vector<uint8_t> Code(uint32_t type, bool encode, const std::vector<uint8_t>& in, size_t piece) {
  CodecOps* ops = CreateCodecOps(type);
  void* state = ops->create();
  std::vector<uint8_t> out;
  for (size_t at = 0; at < in.size(); at += piece) {
    const size_t n = std::min(piece, in.size() - at);
    CodecByteBuffer input{const_cast<uint8_t*>(in.data() + at), 0, static_cast<uint32_t>(n), static_cast<uint32_t>(n)};
    CodecByteBuffer output;
    InitByteBuffer(&output, static_cast<uint32_t>(4 * n + 16));
    (encode ? ops->encode : ops->decode)(&input, &output, state);
    out.insert(out.end(), output.data, output.data + output.length);
    FreeByteBuffer(&output);
  }
  ops->destroy(state);
  CodecFree(ops);
  return out;
}

bool PartEndsWithLineEnd(const std::vector<uint8_t>& codes, size_t part) {
  for (size_t end = part; end <= codes.size(); end += part)
    if (codes[end - 2] == '\r' && codes[end - 1] == '\n') return true;
  return false;
}

bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: demo_signal FOLDER [SECONDS]\n");
    return 2;
  }
  const std::string folder = argv[1];
  const double seconds = argc > 2 ? std::atof(argv[2]) : 8.0;
  if (!(seconds > 0.1 && seconds < 600)) {
    std::fprintf(stderr, "demo_signal: SECONDS must lie between 0.1 and 600\n");
    return 2;
  }
  for (double gain = 1.0; gain > 0.8; gain -= 0.005) {
    std::vector<int16_t> pcm = MakeTune(seconds, gain);
    std::vector<uint8_t> bytes(pcm.size() * 2);
    for (size_t i = 0; i < pcm.size(); ++i) {
      bytes[2 * i] = static_cast<uint8_t>(pcm[i] & 0xFF);
      bytes[2 * i + 1] = static_cast<uint8_t>((pcm[i] >> 8) & 0xFF);
    }
    const std::vector<uint8_t> ulaw = Code(kCodecUlaw, true, bytes, 480);
    const std::vector<uint8_t> adpcm = Code(kCodecAdpcm32, true, bytes, 480);
    if (PartEndsWithLineEnd(ulaw, 240) || PartEndsWithLineEnd(adpcm, 120)) continue;
    const bool ok = Write(folder + "/tune.pcm", bytes) && Write(folder + "/ulaw.bin", ulaw) &&
                    Write(folder + "/ulaw.pcm", Code(kCodecUlaw, false, ulaw, 240)) &&
                    Write(folder + "/g726-32.bin", adpcm) &&
                    Write(folder + "/g726-32.pcm", Code(kCodecAdpcm32, false, adpcm, 120));
    if (!ok) {
      std::fprintf(stderr, "demo_signal: cannot write into %s\n", folder.c_str());
      return 1;
    }
    return 0;
  }
  std::fprintf(stderr, "demo_signal: every level tried leaves a part ending in CR LF\n");
  return 1;
}
