#include <gtest/gtest.h>

#include <string>

#include "CameraServer.h"
#include "NetTestUtil.h"
#include "net/HttpClient.h"

namespace {

class HttpClientTest : public CameraServerTest {};

std::string RequestLine(const std::string& request) { return request.substr(0, request.find("\r\n")); }
std::string Body(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

}  // namespace

TEST_F(HttpClientTest, PostCarriesTheBody) {
  server_->Route("/axis-cgi/audio/transmit.cgi", {Reply::Ok("text/plain", "ok")});
  HttpClient client(false, false, false);
  DWORD status = 0;
  ASSERT_EQ(client.OpenURL(server_->Url("/axis-cgi/audio/transmit.cgi?x=1"), &status, nullptr, nullptr, true,
                           "name=value&other=2"),
            S_OK);
  EXPECT_EQ(status, 200u);
  char buffer[16];
  DWORD got = 0;
  ASSERT_EQ(client.GetDataChunk(sizeof buffer, buffer, &got), S_OK);
  EXPECT_EQ(std::string(buffer, got), "ok");
  // A GET sends a given body all the same.
  ASSERT_EQ(client.OpenURL(server_->Url("/axis-cgi/audio/transmit.cgi"), &status, nullptr, nullptr, false, "q"), S_OK);
  auto requests = server_->WaitRequests(2, 2000);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(RequestLine(requests[0]), "POST /axis-cgi/audio/transmit.cgi?x=1 HTTP/1.1");
  EXPECT_NE(requests[0].find("Content-Length: 18"), std::string::npos);
  EXPECT_EQ(Body(requests[0]), "name=value&other=2");
  EXPECT_EQ(RequestLine(requests[1]), "GET /axis-cgi/audio/transmit.cgi HTTP/1.1");
  EXPECT_EQ(Body(requests[1]), "q");
}

TEST_F(HttpClientTest, NoRedirectReturnsTheRedirectAsAFailedStatus) {
  server_->Route("/old", {Reply::Redirect("/new")});
  server_->Route("/new", {Reply::Ok("text/plain", "moved")});
  for (bool noRedirect : {false, true}) {
    SCOPED_TRACE(noRedirect);
    HttpClient client(false, false, false);
    VARIANT flag;
    VariantInit(&flag);
    V_VT(&flag) = VT_BOOL;
    V_BOOL(&flag) = noRedirect ? VARIANT_TRUE : VARIANT_FALSE;
    ASSERT_EQ(client.SetProperty(L"no_redirect", flag), S_OK);
    DWORD status = 0;
    EXPECT_EQ(client.OpenURL(server_->Url("/old"), &status, nullptr, nullptr, false, nullptr), noRedirect ? E_FAIL : S_OK);
    EXPECT_EQ(status, noRedirect ? 302u : 200u);
  }
}

TEST_F(HttpClientTest, UntrustedCertificateIsReachedOnlyWhenAllowed) {
  server_->Route("/post", {Reply::Ok("text/plain", "ok")});
  struct Case {
    bool allow;
    HRESULT hr;
  } cases[] = {{false, E_UNTRUSTED_CERTIFICATE_AUTHORITY}, {true, S_OK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.allow);
    HttpClient client(false, true, c.allow);
    DWORD status = 0;
    EXPECT_EQ(client.OpenURL(server_->SecureUrl("/post"), &status, nullptr, nullptr, true, "secure body"), c.hr);
  }
  auto requests = server_->WaitRequests(1, 2000);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(Body(requests[0]), "secure body");
}

TEST_F(HttpClientTest, FailuresByCause) {
  server_->Route("/err", {Reply::ErrorPage(404, "Not Found", "404 Not Found")});
  HttpClient client(false, false, false);
  DWORD status = 0;
  std::string title;
  // Unlike the stream client, a 404 page's title is read.
  EXPECT_EQ(client.OpenURL(server_->Url("/err"), &status, &title, nullptr, false, nullptr), E_FAIL);
  EXPECT_EQ(title, "404 not found");
  EXPECT_EQ(client.OpenURL(server_->Url("/err"), nullptr, nullptr, nullptr, false, nullptr), E_POINTER);
  // Nothing listens on port 1: the send fails.
  EXPECT_EQ(client.OpenURL(L"http://127.0.0.1:1/x", &status, nullptr, nullptr, false, nullptr), E_SEND_FAILED);
  char buffer[4];
  DWORD got = 0;
  client.Close(false);
  EXPECT_EQ(client.GetDataChunk(sizeof buffer, buffer, &got), E_HANDLE);
}

TEST_F(HttpClientTest, StalledReadTimesOutAndClosesTheClient) {
  server_->Route("/stall", {Reply::Head(200, "OK", {{"Content-Type", "text/plain"}}).Sleep(8000)});
  HttpClient client(false, false, false);
  ASSERT_EQ(client.SetProperty(L"data_timeout", IntVariant(1000)), S_OK);
  ASSERT_EQ(client.SetProperty(L"net_timeout", IntVariant(-1)), S_OK);
  DWORD status = 0;
  ASSERT_EQ(client.OpenURL(server_->Url("/stall"), &status, nullptr, nullptr, false, nullptr), S_OK);
  char buffer[16];
  DWORD got = 0;
  Stopwatch watch;
  EXPECT_EQ(client.GetDataChunk(sizeof buffer, buffer, &got), E_FAIL);
  EXPECT_LT(watch.Ms(), 3500u);
  EXPECT_EQ(client.GetDataChunk(sizeof buffer, buffer, &got), E_HANDLE);
}
