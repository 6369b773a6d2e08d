/*
 * Gives the engine tests their expected audio, a check of what was really played, and the fixture
 * that sets engines up. EncodeParts makes the parts a test has its camera server send, and
 * ReferenceDecodeParts decodes the same parts without the engine. PlayedInOrder then compares that
 * result with PlayedAudio, the trimmed content of the playback file. The fixture's suite set-up
 * has to succeed first, since the engine creates its decoder through COM.
 */
#include "EngineTestSupport.h"

#include <objbase.h>

#include <fstream>
#include <iterator>

#include "ControlTestSupport.h"

// One encoder state runs over the whole signal and the codes are cut afterwards, so a cut never
// restarts the coder. A tail shorter than `partBytes` is dropped: 500 bytes of codes at 240 give
// two parts and lose 20 bytes. `partBytes` must not be zero, or the cutting loop would never
// advance.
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
  std::string pcm;
  for (const std::string& piece : ReferenceDecodeParts(codec, parts)) pcm += piece;
  return pcm;
}

::testing::AssertionResult PlayedInOrder(const std::string& played, const std::vector<std::string>& decoded,
                                         long repeats) {
  // The file device's slave has no clock: whenever the queue runs dry (a repeat waits 10 ms), the
  // mixer fills the gap with silence. Silence is skipped between blocks, never inside one.
  auto matchAt = [&](size_t* at, const std::string& block) {
    // Moves by two bytes to stay on 16-bit sample boundaries. The second condition grants one
    // comparison even at the very end of `played`.
    for (size_t skip = *at; skip + 1 < played.size() || skip == *at; skip += 2) {
      if (played.compare(skip, block.size(), block) == 0) {
        *at = skip + block.size();
        return true;
      }
      // Only a zero sample may be stepped over; anything else here is audio that belongs to no
      // expected block.
      if (skip + 1 >= played.size() || played[skip] != 0 || played[skip + 1] != 0) return false;
    }
    return false;
  };
  size_t at = 0;
  long twice = 0;
  for (size_t i = 0; i < decoded.size(); ++i) {
    if (!matchAt(&at, decoded[i]))
      return ::testing::AssertionFailure() << "part " << i << " of " << decoded.size() << " not at byte " << at
                                           << " of " << played.size();
    size_t next = at;
    // A second copy straight after the first counts as a repeat. Neighbouring parts must therefore
    // decode differently, or the later part's only copy would be used up here.
    if (matchAt(&next, decoded[i])) {
      at = next;
      ++twice;
    }
  }
  // Silence at the end counts as left-over bytes too, so `played` should come in already trimmed.
  if (at != played.size())
    return ::testing::AssertionFailure() << played.size() - at << " bytes played after the last part";
  if (repeats >= 0 && twice != repeats) return ::testing::AssertionFailure() << twice << " parts played twice, " << repeats << " repeats";
  return ::testing::AssertionSuccess();
}

// The same decoder state passes through all parts, in stream order, while each part gets an output
// buffer of its own. That keeps the block boundaries PlayedInOrder needs.
std::vector<std::string> ReferenceDecodeParts(uint32_t codec, const std::vector<std::string>& parts) {
  CodecOps* ops = CreateCodecOps(codec);
  void* state = ops->create();
  std::vector<std::string> decoded;
  for (const std::string& part : parts) {
    std::string pcm;
    CodecByteBuffer in{reinterpret_cast<uint8_t*>(const_cast<char*>(part.data())), 0,
                       static_cast<uint32_t>(part.size()), static_cast<uint32_t>(part.size())};
    CodecByteBuffer out{};
    InitByteBuffer(&out, 16);
    ops->decode(&in, &out, state);
    pcm.append(reinterpret_cast<char*>(out.data), out.length);
    FreeByteBuffer(&out);
    decoded.push_back(pcm);
  }
  ops->destroy(state);
  CodecFree(ops);
  return decoded;
}

std::string ReadPlayback() {
  // Binary mode keeps the samples free of line-end translation. A file that cannot be opened reads
  // as an empty string.
  std::ifstream file(std::string("Z:") + ENGINE_PLAYBACK_FILE, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string PlayedAudio() {
  std::string played = ReadPlayback();
  // Trims whole zero samples only: the bytes 34 00 00 00 become 34 00, keeping the high byte of a
  // quiet last sample.
  size_t end = played.size();
  while (end >= 2 && played[end - 1] == 0 && played[end - 2] == 0) end -= 2;
  return played.substr(0, end);
}

void EngineTest::SetUpTestSuite() {
  // Static set-up hides the base class's instead of overriding it, so the server starts only
  // through this call.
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

// The engine gets a pointer to the fixture's own `owner_`, so the handle must be gone before the
// fixture is.
AudioEngineHandle EngineTest::NewEngine() {
  AudioEngineHandle engine = AudioDataHandler::Create();
  engine->SetOwner(&owner_);
  return engine;
}

void EngineTest::ServeConfig(AudioDataHandler& engine, const std::vector<std::string>& config,
                             const std::string& configQuery) {
  // A failed assertion leaves only this function, with both URLs unset; the calling test goes on.
  // Serving /audio is left to the test.
  ASSERT_TRUE(server_->Route("/config", {ConfigList(config)}));
  engine.SetConfigURL(server_->Url("/config" + configQuery));
  engine.SetReceiveURL(server_->Url("/audio"));
}

bool EngineTest::WaitPlayed(AudioDataHandler& engine, LONG blocks, int ms) {
  return WaitFor(
      [&] {
        // An empty queue alone proves little: it is also empty before the first block and whenever
        // the stream stalls. Hence the block count and the stream's end are required as well.
        AudioDataHandler::ReceiveCounters c = engine.Counters();
        return c.played >= blocks && c.queued == 0 && engine.StreamEnded();
      },
      ms);
}
