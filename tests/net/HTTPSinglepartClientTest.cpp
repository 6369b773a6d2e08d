#include <gtest/gtest.h>

#include <string>

#include "CameraServer.h"
#include "NetTestUtil.h"
#include "RecordingReceiver.h"
#include "net/HTTPSinglepartClient.h"

namespace {

std::string Pattern(size_t n, char seed) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(seed + i % 40);
  return s;
}

// The body in 7-byte chunks, so that samples never line up with the reads.
Reply Trickle(const std::string& contentType, const std::string& body) {
  Reply reply = Reply::Head(200, "OK", {{"Content-Type", contentType}, {"Connection", "close"}});
  for (size_t at = 0; at < body.size(); at += 7) {
    reply.Send(body.substr(at, 7));
    if (at % 70 == 0) reply.Sleep(1);
  }
  return reply;
}

class HTTPSinglepartClientTest : public CameraServerTest {};

}  // namespace

TEST_F(HTTPSinglepartClientTest, CutsTheBodyIntoExactSamples) {
  struct Case {
    const char* contentType;
    LONG code;
    size_t size;
  } cases[] = {
      {"audio/basic", 3, 240},   {"audio/G726-32", 4, 120}, {"audio/32KADPCM", 4, 120},
      {"audio/G726-24", 5, 90},  {"audio/G723", 5, 90},     {"application/octet-stream", 0, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contentType);
    // Samples are audio whatever their bytes: one that ends in CR LF is delivered whole.
    std::vector<std::string> samples = {Pattern(c.size - 2, 'a') + "\r\n", Pattern(c.size, 'b'), Pattern(c.size, 'c')};
    server_->Route("/audio", {Trickle(c.contentType, samples[0] + samples[1] + samples[2] + "tail")});
    RecordingReceiver receiver;
    receiver.textAnswers = {E_FAIL};  // refused once: offered again with the next sample
    HTTPSinglepartHandler handler;
    ASSERT_TRUE(handler.Start(server_->Url("/audio"), &receiver));
    ASSERT_TRUE(receiver.WaitForEnd(5000));
    handler.Stop();
    samples.push_back("");
    EXPECT_EQ(receiver.Parts(), samples);
    EXPECT_EQ(receiver.EndFlags(), (std::vector<bool>{false, false, false, false}));
    if (c.code) {
      EXPECT_EQ(receiver.Announcements(), (std::vector<Announcement>{{c.code, 8000, 16, static_cast<LONG>(c.size)}}));
      EXPECT_TRUE(receiver.Texts().empty());
    } else {
      EXPECT_TRUE(receiver.Announcements().empty());
      EXPECT_EQ(receiver.Texts(), (std::vector<std::string>{"abcd", "bcde"}));
    }
  }
}

TEST_F(HTTPSinglepartClientTest, AacSamplesAreAccessUnitsAfterTheirHeaderSection) {
  auto au = [](size_t n, char seed) {
    std::string section = {0x00, 0x10, static_cast<char>((n << 3) >> 8), static_cast<char>((n << 3) & 0xFF)};
    return section + Pattern(n, seed);
  };
  server_->Route("/audio", {Trickle("audio/mpeg4-generic; config=1588", au(200, 'a') + au(100, 'b') + au(3, 'c'))});
  RecordingReceiver receiver;
  HTTPSinglepartHandler handler;
  ASSERT_TRUE(handler.Start(server_->Url("/audio"), &receiver));
  ASSERT_TRUE(receiver.WaitForEnd(5000));
  handler.Stop();
  EXPECT_EQ(receiver.Parts(), (std::vector<std::string>{Pattern(200, 'a'), Pattern(100, 'b'), Pattern(3, 'c'), ""}));
  EXPECT_EQ(receiver.Announcements(), (std::vector<Announcement>{{6, 8000, 16, 512}}));
}

TEST_F(HTTPSinglepartClientTest, StopCutsTheStreamOffWithTheEndFlag) {
  server_->Route("/audio", {Reply::Head(200, "OK", {{"Content-Type", "audio/basic"}}).Send(Pattern(240, 'a')).Sleep(8000)});
  RecordingReceiver receiver;
  HTTPSinglepartHandler handler;
  ASSERT_EQ(handler.SetProperty(L"net_timeout", IntVariant(6000)), S_OK);
  ASSERT_TRUE(handler.Start(server_->Url("/audio"), &receiver));
  ASSERT_TRUE(receiver.WaitForParts(1, 3000));
  Sleep(200);  // the thread is back in its next read
  Stopwatch watch;
  EXPECT_TRUE(handler.Stop());
  EXPECT_LT(watch.Ms(), 2500u);
  EXPECT_EQ(receiver.Parts(), (std::vector<std::string>{Pattern(240, 'a'), ""}));
  EXPECT_EQ(receiver.EndFlags(), (std::vector<bool>{false, true}));
}

TEST_F(HTTPSinglepartClientTest, RefusedDecoderFailsTheOpen) {
  server_->Route("/audio", {Reply::Ok("audio/basic", Pattern(480, 'a'))});
  RecordingReceiver receiver;
  receiver.formatAnswers = {E_DECODER_NOT_CREATED};
  HTTPSinglepartHandler handler;
  EXPECT_FALSE(handler.Start(server_->Url("/audio"), &receiver));
  EXPECT_TRUE(receiver.Parts().empty());

  // Any other refusal lets the stream be read, the format then chosen from the text.
  RecordingReceiver other;
  other.formatAnswers = {E_FAIL};
  ASSERT_TRUE(handler.Start(server_->Url("/audio"), &other));
  ASSERT_TRUE(other.WaitForEnd(5000));
  handler.Stop();
  EXPECT_EQ(other.Parts(), (std::vector<std::string>{Pattern(240, 'a'), Pattern(240, 'a' + 240 % 40), ""}));
  EXPECT_EQ(other.Texts(), std::vector<std::string>{"abcd"});
}

namespace {

bool DeliveryProbeLoaded() {
  HMODULE module = nullptr;
  return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, "net_delivery_probe.dll", &module) != FALSE;
}

}  // namespace

TEST_F(HTTPSinglepartClientTest, DeliveryThreadKeepsItsModuleLoadedUntilItEnds) {
  server_->Route("/audio", {Reply::Ok("audio/basic", Pattern(240, 'a'))});
  HMODULE probe = LoadLibraryA(SONVEL_DELIVERY_PROBE_PATH);
  ASSERT_NE(probe, nullptr);
  using Start = BOOL (*)(const wchar_t*, ISinglePartHandler*, LONG);
  auto start = reinterpret_cast<Start>(reinterpret_cast<void*>(GetProcAddress(probe, "ProbeStartSinglepart")));
  ASSERT_NE(start, nullptr);
  HoldingReceiver receiver;
  // The data thread ends 300 ms after the body's last read.
  ASSERT_TRUE(start(server_->Url("/audio").c_str(), &receiver, 300));

  // The host lets go of the module while the stream runs; the delivery thread still has to return
  // from the receiver into the module's code after the data thread has gone.
  FreeLibrary(probe);
  ASSERT_TRUE(receiver.WaitEntered(5000));
  Sleep(1000);
  EXPECT_TRUE(DeliveryProbeLoaded()) << "the delivery thread must keep its module loaded";
  receiver.Release();
  for (int i = 0; i < 500 && DeliveryProbeLoaded(); ++i) Sleep(10);
  EXPECT_FALSE(DeliveryProbeLoaded()) << "and let it go when it ends";
  EXPECT_EQ(receiver.Parts(), (std::vector<std::string>{Pattern(240, 'a'), ""}));
}
