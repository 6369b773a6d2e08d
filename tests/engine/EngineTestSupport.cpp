#include "EngineTestSupport.h"

#include <objbase.h>

#include <fstream>
#include <iterator>

#include "ControlTestSupport.h"

std::vector<std::string> EncodeParts(uint32_t codec, const std::vector<int16_t>& pcm, size_t partBytes) {
  CodecOps* ops = CreateCodecOps(codec);
  void* state = ops->create();
  CodecByteBuffer in{reinterpret_cast<uint8_t*>(const_cast<int16_t*>(pcm.data())), 0,
                     static_cast<uint32_t>(pcm.size() * 2), static_cast<uint32_t>(pcm.size() * 2)};
  CodecByteBuffer out{};
  InitByteBuffer(&out, 64);
  ops->encode(&in, &out, state);
  std::string codes(reinterpret_cast<char*>(out.data), out.length);
  FreeByteBuffer(&out);
  ops->destroy(state);
  CodecFree(ops);
  std::vector<std::string> parts;
  for (size_t at = 0; at + partBytes <= codes.size(); at += partBytes) parts.push_back(codes.substr(at, partBytes));
  return parts;
}

std::string ReferenceDecode(uint32_t codec, const std::vector<std::string>& parts) {
  CodecOps* ops = CreateCodecOps(codec);
  void* state = ops->create();
  std::string pcm;
  for (const std::string& part : parts) {
    CodecByteBuffer in{reinterpret_cast<uint8_t*>(const_cast<char*>(part.data())), 0,
                       static_cast<uint32_t>(part.size()), static_cast<uint32_t>(part.size())};
    CodecByteBuffer out{};
    InitByteBuffer(&out, 16);
    ops->decode(&in, &out, state);
    pcm.append(reinterpret_cast<char*>(out.data), out.length);
    FreeByteBuffer(&out);
  }
  ops->destroy(state);
  CodecFree(ops);
  return pcm;
}

std::string ReadPlayback() {
  std::ifstream file(std::string("Z:") + ENGINE_PLAYBACK_FILE, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string PlayedAudio() {
  std::string played = ReadPlayback();
  size_t end = played.size();
  while (end >= 2 && played[end - 1] == 0 && played[end - 2] == 0) end -= 2;
  return played.substr(0, end);
}

void EngineTest::SetUpTestSuite() {
  CameraServerTest::SetUpTestSuite();
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // The engine makes its decoder by class id, as in the host: the module is registered, and kept
  // loaded for the whole run.
  ASSERT_EQ(Regsvr32(false), 0u);
  ASSERT_NE(LoadLibraryW(SonvelDllPath().c_str()), nullptr);
}

void EngineTest::TearDownTestSuite() { CameraServerTest::TearDownTestSuite(); }

void EngineTest::SetUp() {
  CameraServerTest::SetUp();
  owner_.Clear();
}

std::unique_ptr<AudioDataHandler> EngineTest::NewEngine() {
  std::unique_ptr<AudioDataHandler> engine(new AudioDataHandler());
  engine->SetOwner(&owner_);
  return engine;
}

void EngineTest::ServeConfig(AudioDataHandler& engine, const std::vector<std::string>& config,
                             const std::string& configQuery) {
  ASSERT_TRUE(server_->Route("/config", {ConfigList(config)}));
  engine.SetConfigURL(server_->Url("/config" + configQuery));
  engine.SetReceiveURL(server_->Url("/audio"));
}

bool EngineTest::WaitPlayed(AudioDataHandler& engine, LONG blocks, int ms) {
  return WaitFor(
      [&] {
        AudioDataHandler::ReceiveCounters c = engine.Counters();
        return c.played >= blocks && c.queued == 0 && engine.StreamEnded();
      },
      ms);
}
