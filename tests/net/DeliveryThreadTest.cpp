// A receiver that holds the delivery thread up, as a listener does that waits for the host's thread
// while that thread stops the stream: the host's calls return in bounded time, and the thread, once
// let go, ends on its own with everything it uses still alive.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CameraServer.h"
#include "NetTestUtil.h"
#include "RecordingReceiver.h"
#include "net/HTTPMultipartClient.h"
#include "net/HTTPSinglepartClient.h"

namespace {

// The stop waits 2000 ms; the receiver's hold lasts 10 s, so an unbounded wait overshoots this.
constexpr DWORD kStopBoundMs = 3000;

std::string Pattern(size_t n, char seed) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(seed + i % 40);
  return s;
}

// Either handler behind one face, so that one table runs against both.
class AnyHandler {
 public:
  virtual ~AnyHandler() = default;
  virtual bool Start(const std::wstring& url, RecordingReceiver* receiver, std::shared_ptr<void> keepAlive) = 0;
  virtual bool Stop() = 0;
};

template <class Handler, class Receiver>
class HandlerOf : public AnyHandler {
 public:
  bool Start(const std::wstring& url, RecordingReceiver* receiver, std::shared_ptr<void> keepAlive) override {
    return handler_.Start(url, static_cast<Receiver*>(receiver), nullptr, nullptr, std::move(keepAlive));
  }
  bool Stop() override { return handler_.Stop(); }

 private:
  Handler handler_;
};

// A receiver handed over with a reference on it, as the engine hands over its own; the test sees
// when the delivery thread lets go of that reference.
class HandedReceiver {
 public:
  HandedReceiver() : letGo_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~HandedReceiver() { CloseHandle(letGo_); }

  HoldingReceiver& operator*() { return *receiver_; }
  HoldingReceiver* operator->() { return receiver_.get(); }
  // The receiver stays alive as long as any copy of this reference does.
  std::shared_ptr<void> Reference() {
    std::shared_ptr<HoldingReceiver> receiver = receiver_;
    HANDLE letGo = letGo_;
    return std::shared_ptr<void>(receiver.get(), [receiver, letGo](void*) { SetEvent(letGo); });
  }
  bool LetGo(DWORD ms) { return WaitForSingleObject(letGo_, ms) == WAIT_OBJECT_0; }

 private:
  std::shared_ptr<HoldingReceiver> receiver_ = std::make_shared<HoldingReceiver>(HoldingReceiver::At::FirstPart);
  HANDLE letGo_;
};

// Two parts sent at once, so that the second is in the client's read-ahead buffer while the
// receiver holds the first; then the camera goes silent.
struct Reader {
  const char* name;
  std::function<std::unique_ptr<AnyHandler>()> make;
  Reply stream;
  std::vector<std::string> parts;
};

std::vector<Reader> Readers() {
  std::string a = Pattern(40, 'a'), b = Pattern(40, 'b');
  std::string g = Pattern(90, 'g'), h = Pattern(90, 'h');  // 30 ms of G.726 at 24 kbit/s each
  return {
      {"multipart", [] { return std::make_unique<HandlerOf<HTTPMultipartHandler, IPartHandler>>(); },
       Reply::Head(200, "OK", {{"Content-Type", "multipart/x-mixed-replace; boundary=myboundary"}})
           .Send(MultipartPart("audio/basic", a) + MultipartPart("audio/basic", b))
           .Sleep(8000),
       {a, b}},
      {"single-part", [] { return std::make_unique<HandlerOf<HTTPSinglepartHandler, ISinglePartHandler>>(); },
       Reply::Head(200, "OK", {{"Content-Type", "audio/G726-24"}}).Send(g + h).Sleep(8000), {g, h}},
  };
}

class DeliveryThreadTest : public CameraServerTest {};

}  // namespace

TEST_F(DeliveryThreadTest, StopAndDestructionReturnWhileTheReceiverHoldsTheThread) {
  for (const Reader& r : Readers()) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(server_->Route("/audio", {r.stream}));
    HandedReceiver receiver;
    std::unique_ptr<AnyHandler> handler = r.make();
    ASSERT_TRUE(handler->Start(server_->Url("/audio"), &*receiver, receiver.Reference()));
    ASSERT_TRUE(receiver->WaitEntered(5000));

    Stopwatch stop;
    EXPECT_TRUE(handler->Stop());
    EXPECT_LT(stop.Ms(), kStopBoundMs);
    Stopwatch destroy;
    handler.reset();
    EXPECT_LT(destroy.Ms(), 500u) << "the destructor waits again for a thread its stop has left";
    EXPECT_FALSE(receiver.LetGo(0)) << "the thread holds its receiver while it runs";

    receiver->Release();
    ASSERT_TRUE(receiver.LetGo(5000)) << "let go, the thread ends and drops its reference";
    // The part read ahead comes out of the client after its handler has gone.
    EXPECT_EQ(receiver->Parts(), r.parts);
  }
}

TEST_F(DeliveryThreadTest, StartIsRefusedWhileTheEarlierThreadIsHeld) {
  for (const Reader& r : Readers()) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(server_->Reset());
    ASSERT_TRUE(server_->Route("/audio", {r.stream}));
    HandedReceiver receiver;
    RecordingReceiver next;
    std::unique_ptr<AnyHandler> handler = r.make();
    ASSERT_TRUE(handler->Start(server_->Url("/audio"), &*receiver, receiver.Reference()));
    ASSERT_TRUE(receiver->WaitEntered(5000));

    Stopwatch start;
    EXPECT_FALSE(handler->Start(server_->Url("/audio"), &next, nullptr));
    EXPECT_LT(start.Ms(), kStopBoundMs);
    EXPECT_EQ(server_->Requests().size(), 1u) << "the held thread's client is not opened again";

    // Once the earlier thread has ended, the handler starts as before.
    receiver->Release();
    ASSERT_TRUE(receiver.LetGo(5000));
    ASSERT_TRUE(handler->Start(server_->Url("/audio"), &next, nullptr));
    EXPECT_TRUE(next.WaitForParts(2, 5000));
    handler->Stop();
    std::vector<std::string> parts = r.parts;
    parts.push_back("");  // the stop cuts the silent stream off
    EXPECT_EQ(next.Parts(), parts);
  }
}
