/*
 * Builds scripted HTTP replies as JSON steps and drives a Python camera server with them over a
 * local TCP control connection. Reply collects the steps, Route sends them, and Requests, Arrivals
 * and Body read back what the server recorded. Start must succeed before other commands work;
 * without a control connection they fail or return empty results. Each command is one JSON line,
 * answered by one line and sometimes further lines, so an answer has to be read to its end before
 * the next command goes out. Bytes travel as hex, which keeps line breaks in the data out of that
 * framing.
 */
#include "CameraServer.h"

#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Limits the wait for the server process to connect back.
constexpr int kStartMs = 20000;
// Applies to each recv on the control connection, not to a whole answer.
constexpr int kReplyMs = 15000;

// Makes a JSON string: a"b becomes "a\"b". Only quotes and backslashes are escaped, so the text
// must hold no control characters.
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Reads two digits per byte, so "6162" gives "ab"; an odd digit at the end is ignored.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += (char)std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16);
  return out;
}

bool WinsockReady() {
  // The static runs WSAStartup once per process, and later calls return the remembered result, a
  // failure included.
  static bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

}  // namespace

std::string ToHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned matters here: a byte above 0x7f would otherwise give a negative index. 0xa5 becomes
  // 'a' (10) and '5'.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

Reply& Reply::Send(const std::string& bytes) {
  steps_.push_back("{\"send\":\"" + ToHex(bytes) + "\"}");
  return *this;
}
Reply& Reply::Sleep(int ms) {
  steps_.push_back("{\"sleep\":" + std::to_string(ms) + "}");
  return *this;
}
Reply& Reply::Close() {
  steps_.push_back("{\"close\":true}");
  return *this;
}
Reply& Reply::Keep() {
  steps_.push_back("{\"keep\":true}");
  return *this;
}

Reply Reply::Head(int status, const std::string& reason, const HeaderList& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  for (const auto& h : headers) head += h.first + ": " + h.second + "\r\n";
  Reply r;
  // The extra CR LF is the empty line that ends the headers, so whatever is sent next is body.
  r.Send(head + "\r\n");
  return r;
}

Reply Reply::Http(int status, const std::string& reason, const HeaderList& headers, const std::string& body) {
  HeaderList all = headers;
  // Length and connection headers are added here, so callers should not pass their own.
  all.push_back({"Content-Length", std::to_string(body.size())});
  all.push_back({"Connection", "close"});
  Reply r = Head(status, reason, all);
  if (!body.empty()) r.Send(body);
  return r;
}

Reply Reply::Redirect(const std::string& location) {
  return Http(302, "Found", {{"Location", location}}, "");
}

std::string MultipartPart(const std::string& contentType, const std::string& body, bool withLength,
                          const std::string& boundary) {
  std::string head = "--" + boundary + "\r\nContent-Type: " + contentType + "\r\n";
  // The length covers the body alone, not the CR LF that follows it: a body of "ab" gives 2.
  if (withLength) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return head + "\r\n" + body + "\r\n";
}

Reply Reply::Ok(const std::string& contentType, const std::string& body) {
  return Http(200, "OK", {{"Content-Type", contentType}}, body);
}

Reply Reply::ErrorPage(int status, const std::string& reason, const std::string& title) {
  return Http(status, reason, {{"Content-Type", "text/html"}},
              "<HTML><HEAD><TITLE>" + title + "</TITLE></HEAD><BODY>" + reason + "</BODY></HTML>");
}

// Joins the steps in call order: Send("ab").Sleep(300) gives [{"send":"6162"},{"sleep":300}].
std::string Reply::Json() const {
  std::string out = "[";
  for (size_t i = 0; i < steps_.size(); ++i) out += (i ? "," : "") + steps_[i];
  return out + "]";
}

CameraServer::~CameraServer() { Stop(); }

bool CameraServer::Start() {
  if (Running()) return true;
  if (!WinsockReady()) return false;
  const char* source = std::getenv("SONVEL_SOURCE_DIR");
  if (!source) return false;

  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return false;
  // The zeroed port lets the system pick a free one; getsockname then reads it back for the
  // command line.
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (bind(listener, (sockaddr*)&addr, sizeof addr) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, (sockaddr*)&addr, &len) != 0) {
    closesocket(listener);
    return false;
  }

  std::string command = "Z:\\usr\\bin\\python3 " + std::string(source) + "/tests/support/camera_server.py " +
                        std::to_string(ntohs(addr.sin_port));
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    closesocket(listener);
    return false;
  }
  // Wine makes no process or thread object for a Linux program and leaves both handles (and both ids)
  // of `pi` holding whatever lay on its stack. They are never closed: such a value can be an open
  // handle of this process, such as the directory that every named object is made in. The control
  // connection is the server's lifeline instead.

  fd_set set;
  FD_ZERO(&set);
  FD_SET(listener, &set);
  timeval wait = {kStartMs / 1000, 0};
  // Without the select, accept would block forever if the program never connected. On a timeout
  // control_ stays invalid, which the check below reports as a failed start.
  if (select(0, &set, nullptr, nullptr, &wait) == 1) control_ = accept(listener, nullptr, nullptr);
  closesocket(listener);
  if (control_ == INVALID_SOCKET) return false;
  DWORD timeout = kReplyMs;
  setsockopt(control_, SOL_SOCKET, SO_RCVTIMEO, (const char*)&timeout, sizeof timeout);
  std::string line;
  // The server's first line carries both ports, for example "ports 8080 8443". Without it the
  // connection is of no use and is stopped again.
  if (!ReadLine(&line) || std::sscanf(line.c_str(), "ports %d %d", &port_, &securePort_) != 2) {
    Stop();
    return false;
  }
  return true;
}

void CameraServer::Stop() {
  if (!Running()) return;
  std::string line;
  // The answer is ignored, since closing the connection ends the server too.
  Command("{\"cmd\":\"quit\"}", &line);
  closesocket(control_);
  control_ = INVALID_SOCKET;
  // Leftover bytes would otherwise be read as the first line after a new Start.
  pending_.clear();
}

std::wstring CameraServer::Url(const std::string& pathAndQuery) const {
  std::string url = "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
  // Widens byte by byte, which is right only for ASCII, so other characters must be
  // percent-encoded.
  return std::wstring(url.begin(), url.end());
}

std::wstring CameraServer::SecureUrl(const std::string& pathAndQuery) const {
  std::string url = "https://localhost:" + std::to_string(securePort_) + pathAndQuery;
  return std::wstring(url.begin(), url.end());
}

// One recv can bring several lines or part of one. If "body 3\n616263\n" arrives at once, this
// call returns "body 3" and the rest waits in pending_ for the next call. A timeout, error or
// closed connection returns false.
bool CameraServer::ReadLine(std::string* line) {
  for (;;) {
    size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      *line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return true;
    }
    char buffer[65536];
    int n = recv(control_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending_.append(buffer, (size_t)n);
  }
}

bool CameraServer::Command(const std::string& json, std::string* firstLine) {
  if (!Running()) return false;
  std::string line = json + "\n";
  // send may accept only part of the line, so the loop goes on from the first unsent byte.
  for (size_t sent = 0; sent < line.size();) {
    int n = send(control_, line.data() + sent, (int)(line.size() - sent), 0);
    if (n <= 0) return false;
    sent += (size_t)n;
  }
  return ReadLine(firstLine);
}

// True only if the server answers "ok". A null auth leaves the key out of the JSON.
bool CameraServer::Route(const std::string& path, const std::vector<Reply>& replies, const ServerAuth* auth) {
  std::string json = "{\"cmd\":\"route\",\"path\":" + Quote(path) + ",\"replies\":[";
  for (size_t i = 0; i < replies.size(); ++i) json += (i ? "," : "") + replies[i].Json();
  json += "]";
  if (auth)
    json += ",\"auth\":{\"scheme\":" + Quote(auth->scheme) + ",\"user\":" + Quote(auth->user) +
            ",\"password\":" + Quote(auth->password) + ",\"realm\":" + Quote(auth->realm) + "}";
  json += "}";
  std::string line;
  return Command(json, &line) && line == "ok";
}

bool CameraServer::BreakBodyAfter(const std::string& path, size_t bytes) {
  std::string line;
  return Command("{\"cmd\":\"break\",\"path\":" + Quote(path) + ",\"bytes\":" + std::to_string(bytes) + "}", &line) &&
         line == "ok";
}

std::vector<std::pair<double, size_t>> CameraServer::Arrivals(size_t index) {
  std::vector<std::pair<double, size_t>> pieces;
  std::string line;
  unsigned count = 0;
  if (!Command("{\"cmd\":\"arrivals\",\"index\":" + std::to_string(index) + "}", &line) ||
      std::sscanf(line.c_str(), "arrivals %u", &count) != 1)
    return pieces;
  // One line per piece, such as "12.5 160". A line that does not parse is dropped but still
  // consumed, which keeps the following lines in step.
  for (unsigned i = 0; i < count && ReadLine(&line); ++i) {
    double ms = 0;
    unsigned bytes = 0;
    if (std::sscanf(line.c_str(), "%lf %u", &ms, &bytes) == 2) pieces.push_back({ms, bytes});
  }
  return pieces;
}

// The answer is a line with the total length, then a line of hex. The length can exceed the size
// of the returned string, because limit cuts only the data. On failure the result is empty and
// length is 0.
std::string CameraServer::Body(size_t index, size_t limit, size_t* length) {
  std::string line, hex;
  unsigned total = 0;
  if (length != nullptr) *length = 0;
  if (!Command("{\"cmd\":\"body\",\"index\":" + std::to_string(index) + ",\"limit\":" + std::to_string(limit) + "}",
               &line) ||
      std::sscanf(line.c_str(), "body %u", &total) != 1 || !ReadLine(&hex))
    return std::string();
  if (length != nullptr) *length = total;
  return FromHex(hex);
}

bool CameraServer::Reset() {
  std::string line;
  return Command("{\"cmd\":\"reset\"}", &line) && line == "ok";
}

// Expects the count line that Command already read, then takes one hex line per request. If the
// connection fails midway, the requests read so far are returned.
std::vector<std::string> CameraServer::ReadRequests(const std::string& firstLine) {
  std::vector<std::string> requests;
  unsigned count = 0;
  if (std::sscanf(firstLine.c_str(), "requests %u", &count) != 1) return requests;
  for (unsigned i = 0; i < count; ++i) {
    std::string hex;
    if (!ReadLine(&hex)) break;
    requests.push_back(FromHex(hex));
  }
  return requests;
}

std::vector<std::string> CameraServer::Requests() {
  std::string line;
  if (!Command("{\"cmd\":\"requests\"}", &line)) return {};
  return ReadRequests(line);
}

// Keep ms below kReplyMs: the server may stay silent that long, and the read would time out first.
std::vector<std::string> CameraServer::WaitRequests(size_t count, int ms) {
  std::string line;
  if (!Command("{\"cmd\":\"wait\",\"count\":" + std::to_string(count) + ",\"ms\":" + std::to_string(ms) + "}", &line))
    return {};
  return ReadRequests(line);
}

CameraServer* CameraServerTest::server_ = nullptr;

void CameraServerTest::SetUpTestSuite() {
  if (!server_) server_ = new CameraServer;
  // A failed start is not reported here; the assertion in SetUp catches it for each test.
  server_->Start();
}

void CameraServerTest::TearDownTestSuite() {
  delete server_;
  server_ = nullptr;
}

void CameraServerTest::SetUp() {
  // A fatal failure here keeps the test body from running.
  ASSERT_TRUE(server_ && server_->Running()) << "the camera test server did not start";
  ASSERT_TRUE(server_->Reset());
}

namespace {

// Only kDrop uses half, and only kStall sleeps; every ending finishes with a close.
void EndStream(Reply& reply, const StreamEnding& ending, const std::string& half) {
  if (ending.kind == StreamEnding::kStall) reply.Sleep(ending.stallMs);
  if (ending.kind == StreamEnding::kDrop) reply.Send(half);
  reply.Close();
}

}  // namespace

Reply MultipartAudio(const std::string& partType, const std::vector<std::string>& parts, int pauseMs,
                     StreamEnding ending) {
  Reply reply = Reply::Head(200, "OK", {{"Content-Type", "multipart/x-mixed-replace; boundary=myboundary"},
                                        {"Connection", "close"}});
  for (const std::string& part : parts) {
    reply.Send(MultipartPart(partType, part));
    if (pauseMs > 0) reply.Sleep(pauseMs);
  }
  // A drop needs the start of a further part, so the last one is repeated. With no parts, 64
  // filler bytes stand in, of which 32 are sent.
  const std::string next = parts.empty() ? std::string(64, 'x') : MultipartPart(partType, parts.back());
  // A clean end closes the last part with the final boundary.
  if (ending.kind == StreamEnding::kClose) reply.Send("--myboundary--\r\n");
  EndStream(reply, ending, next.substr(0, next.size() / 2));
  return reply;
}

Reply SinglepartAudio(const std::string& contentType, const std::vector<std::string>& samples, int pauseMs,
                      StreamEnding ending) {
  // No Content-Length is given, so the close alone marks the end of the body and a clean end needs
  // no final marker.
  Reply reply = Reply::Head(200, "OK", {{"Content-Type", contentType}, {"Connection", "close"}});
  for (const std::string& sample : samples) {
    reply.Send(sample);
    if (pauseMs > 0) reply.Sleep(pauseMs);
  }
  const std::string next = samples.empty() ? std::string(64, 'x') : samples.back();
  EndStream(reply, ending, next.substr(0, next.size() / 2));
  return reply;
}

// Each line gets its own CR LF, the last too: "a=1" and "b=2" make a 10-byte body.
Reply ConfigList(const std::vector<std::string>& lines) {
  std::string body;
  for (const std::string& line : lines) body += line + "\r\n";
  return Reply::Ok("text/plain", body);
}
