#include <gtest/gtest.h>

#include <string>

#include "CameraServer.h"
#include "NetTestUtil.h"
#include "RecordingReceiver.h"
#include "net/HTTPMultipartClient.h"

namespace {

const char kMixed[] = "multipart/x-mixed-replace; boundary=myboundary";

// Bytes 0..n-1 of a recognisable pattern, ending in the given tail.
std::string Audio(size_t n, char seed, const std::string& tail = "") {
  std::string s;
  for (size_t i = 0; s.size() + tail.size() < n; ++i) s += static_cast<char>(seed + i % 50);
  return s + tail;
}

std::string Part(const std::string& type, const std::string& body, bool withLength = true) {
  return MultipartPart(type, body, withLength);
}

class HTTPMultipartClientTest : public CameraServerTest {
 protected:
  void Serve(const Reply& reply) { ASSERT_TRUE(server_->Route("/mjpg/audio", {reply})); }
  Reply Stream(const char* contentType = kMixed) {
    return Reply::Head(200, "OK", {{"Content-Type", contentType}, {"Connection", "close"}});
  }
};

}  // namespace

TEST_F(HTTPMultipartClientTest, DeliversExactPartsOfAMixedStream) {
  std::string a = Audio(240, 'a', "\r\n");  // by length: its own CR LF stays
  std::string b = Audio(100, 'b');         // up to the boundary
  std::string jpeg = Audio(50, 'j');
  std::string c = Audio(120, 'c', "\r\n\r\n");
  std::string stream = Part("audio/basic", a) + Part("audio/basic", b, false) + Part("image/jpeg", jpeg) +
                       Part("video/x-other", Audio(30, 'x')) + Part("text/html", Audio(40, 'y'), false) +
                       Part("audio/basic", c, false) + "--myboundary--\r\n";
  // Sent in chunks of several sizes, one read each: headers and boundaries fall across reads.
  for (size_t chunk : {37, 5, 13, 64, 1000}) {
    SCOPED_TRACE(chunk);
    Reply reply = Stream();
    for (size_t at = 0; at < stream.size(); at += chunk) reply.Send(stream.substr(at, chunk)).Sleep(5);
    Serve(reply);

    RecordingReceiver receiver;
    receiver.formatAnswers = {E_FAIL};  // refused once: offered again with the next part header
    HTTPMultipartHandler handler;
    ASSERT_TRUE(handler.Start(server_->Url("/mjpg/audio"), &receiver));
    EXPECT_TRUE(receiver.WaitForParts(7, 5000));
    handler.Stop();

    // A type the reader does not take arrives as an empty part and the stream goes on; of a part
    // read up to its boundary only the framing CR LF is dropped; the end is one empty part.
    std::vector<std::string> expected = {a, b, jpeg, "", "", c, ""};
    EXPECT_EQ(receiver.Parts(), expected);
    std::vector<Announcement> announced = {{3, 8000, 16, 240}, {3, 8000, 16, 240}};
    EXPECT_EQ(receiver.Announcements(), announced);
  }
}

TEST_F(HTTPMultipartClientTest, BoundaryFromTheResponseOrTheProperty) {
  struct Case {
    const char* contentType;
    const wchar_t* property;  // set before Start, or null
    bool delivers;
  } cases[] = {
      {kMixed, nullptr, true},
      {"multipart/x-mixed-replace; boundary=--myboundary", nullptr, true},
      {"multipart/x-mixed-replace; boundary=myboundary; charset=x", nullptr, true},
      {"multipart/x-mixed-replace", L"--myboundary", true},
      {"multipart/x-mixed-replace", nullptr, false},
  };
  std::string body = Audio(60, 'k');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contentType);
    Serve(Stream(c.contentType).Send(Part("audio/basic", body) + Part("audio/basic", body)));
    RecordingReceiver receiver;
    HTTPMultipartHandler handler;
    if (c.property) {
      ASSERT_EQ(handler.SetProperty(L"boundary", TextVariant(c.property).get()), S_OK);
    }
    ASSERT_TRUE(handler.Start(server_->Url("/mjpg/audio"), &receiver));
    ASSERT_TRUE(receiver.WaitForEnd(5000));
    handler.Stop();
    auto parts = receiver.Parts();
    if (c.delivers) {
      ASSERT_EQ(parts.size(), 3u);
      EXPECT_EQ(parts[0], body);
      EXPECT_EQ(parts[1], body);
      VARIANT v;
      ASSERT_EQ(handler.GetProperty(L"boundary", &v), S_OK);
      EXPECT_EQ(VariantText(&v), L"--myboundary");
    } else {
      EXPECT_EQ(parts, std::vector<std::string>{""});
    }
  }
}

TEST_F(HTTPMultipartClientTest, HostilePartsEndTheStreamCleanly) {
  auto withLength = [](const std::string& length) {
    return "--myboundary\r\nContent-Type: audio/basic\r\nContent-Length: " + length + "\r\n\r\n" + Audio(80, 'h') +
           "\r\n";
  };
  std::string good = Audio(80, 'g');
  struct Case {
    const char* name;
    std::string part;
  } cases[] = {
      {"negative length", withLength("-1")},
      {"length without digits", withLength("abc")},
      {"empty length", withLength("")},
      {"length past 32 bits", withLength("4294967297")},
      {"length past the cap", withLength("2000000")},
      {"header longer than the read buffer",
       "--myboundary\r\nContent-Type: audio/basic\r\nX-Padding: " + std::string(400, 'p') + "\r\n\r\nabc\r\n"},
      // No boundary ever follows: the part may not grow without bound.
      {"part without end", "--myboundary\r\nContent-Type: audio/basic\r\n\r\n" + std::string(1100 * 1024, 'z')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(Stream().Send(Part("audio/basic", good) + c.part + Part("audio/basic", good)));
    RecordingReceiver receiver;
    HTTPMultipartHandler handler;
    ASSERT_TRUE(handler.Start(server_->Url("/mjpg/audio"), &receiver));
    ASSERT_TRUE(receiver.WaitForEnd(8000));
    handler.Stop();
    EXPECT_EQ(receiver.Parts(), (std::vector<std::string>{good, ""}));
  }
}

TEST_F(HTTPMultipartClientTest, AacPartIsTheAccessUnitAfterItsHeaderSection) {
  std::string au = Audio(371, 'u', "\r\n");
  std::string section = {0x00, 0x10, static_cast<char>((371 << 3) >> 8), static_cast<char>((371 << 3) & 0xFF)};
  std::string type = "audio/mpeg4-generic; config=1190; bitrate=32000";
  std::string part = "--myboundary\r\nContent-Type: " + type + "\r\nContent-Length: 375\r\n\r\n" + section + au + "\r\n";
  Serve(Stream().Send(part.substr(0, 70)).Sleep(50).Send(part.substr(70) + part));
  RecordingReceiver receiver;
  HTTPMultipartHandler handler;
  ASSERT_TRUE(handler.Start(server_->Url("/mjpg/audio"), &receiver));
  ASSERT_TRUE(receiver.WaitForEnd(5000));
  handler.Stop();
  EXPECT_EQ(receiver.Parts(), (std::vector<std::string>{au, au, ""}));
  EXPECT_EQ(receiver.Announcements(), (std::vector<Announcement>{{6, 48000, 32000, 512}}));
}

TEST_F(HTTPMultipartClientTest, SampleSizeFollowsThePartSizes) {
  std::string stream;
  for (int i = 0; i < 10; ++i) stream += Part("text/plain", Audio(100, 't'), false);
  stream += Part("text/plain", Audio(300, 'T'), false) + "--myboundary";
  Serve(Stream().Send(stream));
  HTTPMultipartClient client;
  ASSERT_EQ(client.OpenURL(server_->Url("/mjpg/audio")), S_OK);
  std::vector<LONG> sizes;
  for (int i = 0; i < 11; ++i) {
    BYTE* part = nullptr;
    ULONG length = 0;
    ASSERT_EQ(client.GetSample(&part, &length), S_OK);
    CoTaskMemFree(part);
    VARIANT v;
    ASSERT_EQ(client.GetProperty(L"sample_size", &v), S_OK);
    sizes.push_back(V_I4(&v));
  }
  EXPECT_EQ(sizes, (std::vector<LONG>{230, 207, 186, 167, 150, 135, 121, 108, 108, 108, 300}));
}

TEST_F(HTTPMultipartClientTest, FirstTextInPartTakesTheAlternativeHeaderPath) {
  std::string stream = Part("audio/basic", Audio(100, 'a')) + Part("text/plain", Audio(20, 't')) + "--myboundary";
  Serve(Stream().Send(stream));
  HTTPMultipartClient client;
  RecordingReceiver receiver;
  client.SetHandler(&receiver);
  ASSERT_EQ(client.SetProperty(L"first_text_in_part", TextVariant(L"x").get()), S_OK);
  ASSERT_EQ(client.OpenURL(server_->Url("/mjpg/audio")), S_OK);
  BYTE* part = nullptr;
  ULONG length = 0;
  ASSERT_EQ(client.GetSample(&part, &length), S_OK);
  EXPECT_EQ(std::string((char*)part, length), Audio(100, 'a'));
  CoTaskMemFree(part);
  // The Content-Length did not set the expected size; only the adaptation moved it.
  VARIANT v;
  ASSERT_EQ(client.GetProperty(L"sample_size", &v), S_OK);
  EXPECT_EQ(V_I4(&v), 230);
  EXPECT_EQ(receiver.Announcements(), (std::vector<Announcement>{{3, 8000, 16, 256}}));
  // A "text/plain" part is not taken on this path.
  EXPECT_EQ(client.GetSample(&part, &length), S_OK);
  EXPECT_EQ(part, nullptr);
  EXPECT_EQ(client.GetSample(&part, &length), S_FALSE);
}

TEST_F(HTTPMultipartClientTest, StopDuringAPendingReadEndsTheThreadWithOneEmptyPart) {
  std::string body = Audio(60, 's');
  Serve(Stream().Send(Part("audio/basic", body)).Sleep(8000));
  RecordingReceiver receiver;
  HTTPMultipartHandler handler;
  ASSERT_TRUE(handler.SetProperty(L"net_timeout", IntVariant(6000)) == S_OK);
  ASSERT_TRUE(handler.Start(server_->Url("/mjpg/audio"), &receiver));
  Sleep(500);
  Stopwatch watch;
  EXPECT_TRUE(handler.Stop());
  EXPECT_LT(watch.Ms(), 2000u);
  EXPECT_EQ(receiver.Parts(), (std::vector<std::string>{body, ""}));
}

TEST_F(HTTPMultipartClientTest, FailedOpenGivesTheErrorTitle) {
  server_->Route("/mjpg/audio", {Reply::ErrorPage(503, "Service Unavailable", "503 Service Unavailable")});
  RecordingReceiver receiver;
  HTTPMultipartHandler handler;
  std::string title;
  EXPECT_FALSE(handler.Start(server_->Url("/mjpg/audio"), &receiver, &title));
  EXPECT_EQ(title, "503 service unavailable");
  EXPECT_TRUE(receiver.Parts().empty());
}
