#include <gtest/gtest.h>

#include <string>

#include "CameraServer.h"
#include "DebuggerCapture.h"
#include "NetTestUtil.h"
#include "net/HTTPStreamClient.h"

namespace {

class HTTPStreamClientTest : public CameraServerTest {
 protected:
  void SetTimeouts(HTTPStreamClient& client, LONG net, LONG data) {
    ASSERT_EQ(client.SetProperty(L"net_timeout", IntVariant(net)), S_OK);
    ASSERT_EQ(client.SetProperty(L"data_timeout", IntVariant(data)), S_OK);
  }
};

}  // namespace

TEST_F(HTTPStreamClientTest, GetWithQueryReadsTheWholeBody) {
  std::string body = "root.Audio.DuplexMode=full\r\nroot.AudioSource.A0.AudioEncoding=g711\r\n";
  server_->Route("/axis-cgi/param.cgi", {Reply::Ok("text/plain", body)});
  HTTPStreamClient client(false, false);
  DWORD status = 0;
  ASSERT_EQ(client.OpenURL(server_->Url("/axis-cgi/param.cgi?action=list&group=Audio"), &status), S_OK);
  EXPECT_EQ(status, 200u);
  std::string got;
  ASSERT_TRUE(ReadBody(client, &got, 7));
  EXPECT_EQ(got, body);
  auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "GET /axis-cgi/param.cgi?action=list&group=Audio HTTP/1.1");
  client.Close();
  DWORD got2 = 0;
  char buffer[4];
  EXPECT_EQ(client.GetData(sizeof buffer, buffer, &got2), E_HANDLE);
}

// Wine's WinINet answers only Basic challenges by itself, so Basic is what is tested here.
TEST_F(HTTPStreamClientTest, LoginUsesThePropertiesNotTheUrl) {
  {
    ServerAuth auth{"basic", "viewer", "s3cret"};
    server_->Route("/cfg", {Reply::Ok("text/plain", "ok=1\r\n")}, &auth);
    HTTPStreamClient client(false, false);
    ASSERT_EQ(client.SetProperty(L"stream_uname", TextVariant(L"viewer").get()), S_OK);
    ASSERT_EQ(client.SetProperty(L"stream_pwd", TextVariant(L"s3cret").get()), S_OK);
    std::wstring url = server_->Url("/cfg");
    url.insert(7, L"intruder:wrong@");
    DWORD status = 0;
    EXPECT_EQ(client.OpenURL(url, &status), S_OK);
    EXPECT_EQ(status, 200u);
    auto requests = server_->Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests.back().find("Authorization: Basic dmlld2VyOnMzY3JldA=="), std::string::npos);
    EXPECT_EQ(requests.back().find("intruder"), std::string::npos);
    VARIANT v;
    ASSERT_EQ(client.GetProperty(L"stream_uname", &v), S_OK);
    EXPECT_EQ(VariantText(&v), L"viewer");

    HTTPStreamClient wrong(false, false);
    ASSERT_EQ(wrong.SetProperty(L"stream_uname", TextVariant(L"viewer").get()), S_OK);
    ASSERT_EQ(wrong.SetProperty(L"stream_pwd", TextVariant(L"guess").get()), S_OK);
    EXPECT_EQ(wrong.OpenURL(server_->Url("/cfg"), &status), E_FAIL);
    EXPECT_EQ(status, 401u);
  }
}

TEST_F(HTTPStreamClientTest, FailedStatusGivesTheLowerCasedTitle) {
  struct Case {
    int status;
    const char* reason;
    const char* title;
    const char* expected;
  } cases[] = {
      {503, "Service Unavailable", "503 Service Unavailable", "503 service unavailable"},
      {500, "Internal Error", "Camera Busy", "camera busy"},
      {404, "Not Found", "404 Not Found", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    server_->Route("/err", {Reply::ErrorPage(c.status, c.reason, c.title)});
    HTTPStreamClient client(false, false);
    DWORD status = 0;
    std::string title = "untouched";
    if (c.status == 404) title.clear();
    EXPECT_EQ(client.OpenURL(server_->Url("/err"), &status, &title), E_FAIL);
    EXPECT_EQ(status, static_cast<DWORD>(c.status));
    EXPECT_EQ(title, c.expected);

    char text[64];
    DWORD length = sizeof text;
    EXPECT_EQ(client.OpenURL(server_->Url("/err"), &length, text, &status), E_FAIL);
    EXPECT_STREQ(text, c.reason);
  }
  HTTPStreamClient client(false, false);
  EXPECT_EQ(client.OpenURL(server_->Url("/err"), nullptr), E_POINTER);
  EXPECT_TRUE(server_->Requests().size() == 6u);

  // A page that arrives in two reads, the title split between them.
  std::string page = "<html><head><TITLE>503 Service Unavailable</TITLE></head></html>";
  server_->Route("/err", {Reply::Head(503, "Service Unavailable", {{"Content-Type", "text/html"},
                                                                   {"Content-Length", std::to_string(page.size())}})
                              .Send(page.substr(0, 24))
                              .Sleep(300)
                              .Send(page.substr(24))});
  DWORD status = 0;
  std::string title;
  EXPECT_EQ(client.OpenURL(server_->Url("/err"), &status, &title), E_FAIL);
  EXPECT_EQ(title, "503 service unavailable");
}

TEST_F(HTTPStreamClientTest, ReadsOfALiveStreamReturnWhatHasArrived) {
  server_->Route("/live", {Reply::Head(200, "OK", {{"Content-Type", "audio/basic"}})
                               .Send(std::string(10, 'a'))
                               .Sleep(1500)
                               .Send(std::string(10, 'b'))});
  HTTPStreamClient client(false, false);
  DWORD status = 0;
  ASSERT_EQ(client.OpenURL(server_->Url("/live"), &status), S_OK);
  char buffer[100];
  DWORD got = 0;
  Stopwatch watch;
  ASSERT_EQ(client.GetData(sizeof buffer, buffer, &got), S_OK);
  EXPECT_EQ(std::string(buffer, got), std::string(10, 'a'));
  EXPECT_LT(watch.Ms(), 1200u);
  ASSERT_EQ(client.GetData(sizeof buffer, buffer, &got), S_OK);
  EXPECT_EQ(std::string(buffer, got), std::string(10, 'b'));
  ASSERT_EQ(client.GetData(sizeof buffer, buffer, &got), S_OK);
  EXPECT_EQ(got, 0u);
}

TEST_F(HTTPStreamClientTest, StalledServerEndsEachWaitInBoundedTime) {
  // No answer at all: net_timeout ends the send.
  server_->Route("/silent", {Reply().Sleep(8000)});
  {
    HTTPStreamClient client(false, false);
    SetTimeouts(client, 1000, 15000);
    DWORD status = 0;
    Stopwatch watch;
    EXPECT_EQ(client.OpenURL(server_->Url("/silent"), &status), E_FAIL);
    EXPECT_LT(watch.Ms(), 4000u);
  }
  // Headers, then nothing: data_timeout ends the read and closes the client.
  server_->Route("/stall", {Reply::Head(200, "OK", {{"Content-Type", "audio/basic"}}).Send("abc").Sleep(8000)});
  {
    HTTPStreamClient client(false, false);
    SetTimeouts(client, 15000, 1000);
    DWORD status = 0;
    ASSERT_EQ(client.OpenURL(server_->Url("/stall"), &status), S_OK);
    char buffer[64];
    DWORD got = 0;
    ASSERT_EQ(client.GetData(sizeof buffer, buffer, &got), S_OK);
    EXPECT_EQ(got, 3u);
    Stopwatch watch;
    EXPECT_EQ(client.GetData(sizeof buffer, buffer, &got), E_FAIL);
    EXPECT_EQ(got, 0u);
    EXPECT_LT(watch.Ms(), 3500u);
    EXPECT_EQ(client.GetData(sizeof buffer, buffer, &got), E_HANDLE);
  }
  // The same stall with a short net_timeout: the connection's own time-out fails the read.
  {
    HTTPStreamClient client(false, false);
    SetTimeouts(client, 1000, 15000);
    DWORD status = 0;
    ASSERT_EQ(client.OpenURL(server_->Url("/stall"), &status), S_OK);
    char buffer[64];
    DWORD got = 0;
    ASSERT_EQ(client.GetData(sizeof buffer, buffer, &got), S_OK);
    Stopwatch watch;
    EXPECT_EQ(client.GetData(sizeof buffer, buffer, &got), S_OK);
    EXPECT_EQ(got, 0u);
    EXPECT_LT(watch.Ms(), 4000u);
  }
}

TEST_F(HTTPStreamClientTest, ReadThatTimedOutNeverWritesIntoTheCallersBuffer) {
  server_->Route("/late", {Reply::Head(200, "OK", {{"Content-Type", "audio/basic"}})
                               .Sleep(1500)
                               .Send(std::string(64, 'L'))
                               .Sleep(3000)});
  HTTPStreamClient client(false, false);
  SetTimeouts(client, 6000, 700);
  DWORD status = 0;
  ASSERT_EQ(client.OpenURL(server_->Url("/late"), &status), S_OK);
  std::string buffer(64, 'c');
  DWORD got = 0;
  EXPECT_EQ(client.GetData(static_cast<DWORD>(buffer.size()), &buffer[0], &got), E_FAIL);
  // The late bytes arrive after the caller gave up; its buffer (and count) stay as they were.
  got = 12345;
  Sleep(1500);
  EXPECT_EQ(buffer, std::string(64, 'c'));
  EXPECT_EQ(got, 12345u);
}

TEST_F(HTTPStreamClientTest, AbortEndsASendThatGetsNoAnswer) {
  server_->Route("/silent", {Reply().Sleep(8000)});
  HTTPStreamClient client(false, false);
  SetTimeouts(client, 6000, 6000);
  DWORD status = 0;
  Stopwatch watch;
  {
    Later abort(400, [&] { client.Abort(); });
    EXPECT_EQ(client.OpenURL(server_->Url("/silent"), &status), E_ABORT);
  }
  EXPECT_LT(watch.Ms(), 3000u);
}

TEST_F(HTTPStreamClientTest, CloseDuringAPendingReadEndsBothThreads) {
  server_->Route("/stall", {Reply::Head(200, "OK", {{"Content-Type", "audio/basic"}}).Sleep(8000)});
  HTTPStreamClient client(false, false);
  SetTimeouts(client, 6000, 6000);
  DWORD status = 0;
  ASSERT_EQ(client.OpenURL(server_->Url("/stall"), &status), S_OK);
  char buffer[64];
  DWORD got = 0;
  Stopwatch watch;
  DWORD closeMs = 0;
  {
    Later close(400, [&] {
      Stopwatch closing;
      client.Close();
      closeMs = closing.Ms();
    });
    EXPECT_EQ(client.GetData(sizeof buffer, buffer, &got), E_ABORT);
    EXPECT_LT(watch.Ms(), 2000u);
  }
  EXPECT_LT(closeMs, 2000u);
  EXPECT_EQ(client.GetData(sizeof buffer, buffer, &got), E_HANDLE);
}

TEST_F(HTTPStreamClientTest, UntrustedCertificateIsRefusedWithoutAResendLoop) {
  server_->Route("/cfg", {Reply::Ok("text/plain", "ok=1\r\n")});
  // Suppressed alert, and a dialog that cannot be shown (headless): both end as refused.
  for (bool suppress : {true, false}) {
    SCOPED_TRACE(suppress);
    HTTPStreamClient client(true, suppress);
    SetTimeouts(client, 5000, 5000);
    DWORD status = 0;
    Stopwatch watch;
    EXPECT_EQ(client.OpenURL(server_->SecureUrl("/cfg"), &status), E_UNTRUSTED_CERTIFICATE_AUTHORITY);
    EXPECT_LT(watch.Ms(), 5000u);
  }
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(HTTPStreamClientTest, CredentialsNeverReachTheLog) {
  ServerAuth auth{"basic", "viewer", "s3cret"};
  server_->Route("/cfg", {Reply::Ok("text/plain", "ok=1\r\n")}, &auth);
  DebuggerCapture capture;
  {
    HTTPStreamClient client(false, false);
    ASSERT_EQ(client.SetProperty(L"stream_uname", TextVariant(L"Zuser42").get()), S_OK);
    ASSERT_EQ(client.SetProperty(L"stream_pwd", TextVariant(L"Zpass42").get()), S_OK);
    DWORD status = 0;
    char text[64];
    DWORD length = sizeof text;
    EXPECT_EQ(client.OpenURL(server_->Url("/cfg"), &length, text, &status), E_FAIL);
    std::wstring url = server_->Url("/cfg");
    url.insert(7, L"Zuser43:Zpass43@");
    EXPECT_EQ(client.OpenURL(url, &status), E_FAIL);
    EXPECT_EQ(client.SetProperty(L"net_timeout", TextVariant(L"Zpass44").get()), E_INVALIDARG);
  }
  std::string log = capture.Text();
  EXPECT_NE(log.find("HTTP status ret = 401"), std::string::npos) << log;
  for (const char* secret : {"Zuser42", "Zpass42", "Zuser43", "Zpass43", "Zpass44"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}
