// A scripted camera for the transport and engine tests: a Python program (camera_server.py) that
// serves plain HTTP and HTTPS on 127.0.0.1, each reply scripted byte by byte with pauses and early
// closes, and that records every request it receives.
//
// The test process starts it itself: Wine runs Linux programs through CreateProcess (the
// Z:\usr\bin\python3 path), but gives no usable process handle for them, so the server is driven and stopped over a
// TCP control connection that it opens back to the test. It ends when that connection closes, so a
// test that crashes never leaves a server behind.
//
//   CameraServer server;                       // or derive a fixture from CameraServerTest
//   ASSERT_TRUE(server.Start());
//   server.Route("/audio", {Reply::Head(200, "OK", {{"Content-Type", "audio/basic"}})
//                               .Send(bytes).Sleep(300).Send(more)});
//   ... open server.Url("/audio?x=1") ...
//   std::vector<std::string> requests = server.Requests();   // raw request heads and bodies
#pragma once

#include <winsock2.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One scripted answer: steps run in order on the connection, which is closed after the last.
class Reply {
 public:
  Reply& Send(const std::string& bytes);
  Reply& Sleep(int ms);
  Reply& Close();
  // Keeps the connection for the next request instead of closing it after the last step.
  Reply& Keep();

  // A whole answer with Content-Length and "Connection: close".
  static Reply Http(int status, const std::string& reason, const HeaderList& headers, const std::string& body);
  static Reply Ok(const std::string& contentType, const std::string& body);
  // An HTML error page whose title is `title`.
  static Reply ErrorPage(int status, const std::string& reason, const std::string& title);
  // Only the status line and headers: the body follows through Send, ended by the close.
  static Reply Head(int status, const std::string& reason, const HeaderList& headers);
  // A 302 to `location`.
  static Reply Redirect(const std::string& location);

  std::string Json() const;

 private:
  std::vector<std::string> steps_;
};

// A login that the server asks for before it gives the route's replies.
struct ServerAuth {
  std::string scheme;  // "basic" or "digest"
  std::string user;
  std::string password;
  std::string realm = "camera";
};

class CameraServer {
 public:
  CameraServer() = default;
  ~CameraServer();
  CameraServer(const CameraServer&) = delete;
  CameraServer& operator=(const CameraServer&) = delete;

  // Starts the server and waits (bounded) for its ports.
  bool Start();
  void Stop();
  bool Running() const { return control_ != INVALID_SOCKET; }

  int Port() const { return port_; }
  int SecurePort() const { return securePort_; }
  // "http://127.0.0.1:<port><path>"
  std::wstring Url(const std::string& pathAndQuery) const;
  // "https://localhost:<port><path>": the certificate is made for "localhost" at start.
  std::wstring SecureUrl(const std::string& pathAndQuery) const;

  // Requests to `path` (without query) take the replies in order; the last one repeats.
  bool Route(const std::string& path, const std::vector<Reply>& replies, const ServerAuth* auth = nullptr);
  // A request body to the route `path` (already routed) is cut off after `bytes`: the connection
  // closes without an answer.
  bool BreakBodyAfter(const std::string& path, size_t bytes);
  // When each piece of request `index`'s body arrived (ms since the server started) and its size.
  std::vector<std::pair<double, size_t>> Arrivals(size_t index);
  // The first `limit` bytes of request `index`'s body; `length` gets the body's length so far.
  // Cheap for a long POST, unlike Requests().
  std::string Body(size_t index, size_t limit, size_t* length = nullptr);
  // Forgets all routes and recorded requests.
  bool Reset();
  // Every request received so far, as received: request line, headers, body.
  std::vector<std::string> Requests();
  // The requests once at least `count` have arrived, or when `ms` have passed.
  std::vector<std::string> WaitRequests(size_t count, int ms);

 private:
  bool Command(const std::string& json, std::string* firstLine);
  bool ReadLine(std::string* line);
  std::vector<std::string> ReadRequests(const std::string& firstLine);

  SOCKET control_ = INVALID_SOCKET;
  std::string pending_;
  int port_ = 0;
  int securePort_ = 0;
};

// A fixture with one server for the whole suite, reset before each test.
class CameraServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  static CameraServer* server_;
};

// One part of a multipart stream: the boundary line ("--" + boundary), the Content-Type, the
// Content-Length when `withLength`, the empty line, the body and the CR LF before the next boundary.
std::string MultipartPart(const std::string& contentType, const std::string& body, bool withLength = true,
                          const std::string& boundary = "myboundary");

// How a scripted audio stream ends after its last part.
struct StreamEnding {
  enum Kind { kClose, kStall, kDrop } kind = kClose;
  int stallMs = 0;  // kStall: the connection stays silent this long before it closes
  static StreamEnding Close() { return {}; }
  static StreamEnding Stall(int ms) { return {kStall, ms}; }
  // Half of one more part, then the connection drops.
  static StreamEnding Drop() { return {kDrop, 0}; }
};

// A camera's audio stream as one reply. Multipart: "multipart/x-mixed-replace; boundary=myboundary",
// each part with its Content-Type and Content-Length. Single-part: one body of `contentType`, the
// samples sent one after another. Each part or sample is followed by `pauseMs`; a clean multipart
// end sends the final boundary.
Reply MultipartAudio(const std::string& partType, const std::vector<std::string>& parts, int pauseMs,
                     StreamEnding ending = StreamEnding::Close());
Reply SinglepartAudio(const std::string& contentType, const std::vector<std::string>& samples, int pauseMs,
                      StreamEnding ending = StreamEnding::Close());

// A configuration list as a camera answers it: one name=value per line (CR LF), as text/plain.
Reply ConfigList(const std::vector<std::string>& lines);

// Hex of bytes, for the JSON that the server reads.
std::string ToHex(const std::string& bytes);
