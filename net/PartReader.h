// What the multipart and single-part readers share: the embedded stream client, the read-ahead
// buffer and its fills, reads of a part of known length, the adaptation of the expected size, and
// the delivery thread of their handlers. The fills raise PartStop with the HRESULT of a failed read,
// or with `endOfStream` when the body has ended.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "diag/Log.h"
#include "net/HTTPStreamClient.h"
#include "net/PartBuffers.h"

class PartReader {
 public:
  PartReader(HRESULT endOfStream, const char* endMessage, const char* fillTag);

  HTTPStreamClient& Client() { return client_; }
  StreamBuffer& Buffer() { return buffer_; }

  // Closes the client, opens `url` and reads the response's Content-Type (empty without one).
  HRESULT Open(const std::wstring& url, std::string* title, const std::wstring* referrer, const char* tag,
               std::string* contentType);

  // Reads into the read-ahead buffer, after the unread bytes when `keep`, at most `count` bytes.
  // The buffer is made at the first fill with room for `sampleSize` bytes (and never less than
  // a part header needs).
  void Fill(bool keep, LONG sampleSize, size_t count = static_cast<size_t>(-1));
  // Appends the next n bytes of the body to the part.
  void FillPartByLength(size_t n, PartBuffer& part, const char* tag);

  // Collects one part with `read` into a buffer of `*sampleSize` bytes and hands it out, adapting
  // the expected size; `read` returns false for a part it skipped (S_OK without a part). What a
  // read raises becomes the result: the end of the stream S_FALSE (after `eosMessage`), a failed
  // read its HRESULT, no memory or no part header E_FAIL, anything else E_FAIL.
  HRESULT TakePart(LONG* sampleSize, BYTE** part, ULONG* length, const char* tag, const char* eosMessage,
                   const std::function<bool(PartBuffer&)>& read);

  // The expected size follows the parts: up at once to a longer one, down by a tenth after one
  // shorter than 90 % of it.
  static void AdaptSampleSize(LONG* sampleSize, size_t length);

 private:
  HTTPStreamClient client_;
  StreamBuffer buffer_;
  HRESULT endOfStream_;
  const char* endMessage_;
  const char* fillTag_;
};

// What a delivery thread works with. It holds its own references: the client stays alive until the
// thread ends even when its handler is gone, and so does the receiver when its starter handed over
// a reference on it. Without one the receiver is the starter's to keep alive.
template <class Client, class Receiver>
struct DeliveryParams {
  std::shared_ptr<void> receiverRef;  // first, so that it is let go last
  std::shared_ptr<Client> client;
  Receiver* receiver;
};

// The thread of a part reader's handler that hands every part to the receiver. It runs at the
// highest priority and keeps the module loaded while it runs; it ends when the stream ends or is
// closed, and is never ended by force. A receiver may hold it up without bound (a listener that
// waits for the host's thread, which is the one stopping the stream), so nobody waits for it
// longer than kStopWaitMs at a time: what it uses it owns, and it ends on its own.
class DeliveryThread {
 public:
  // The exit code of a delivery thread that ended on a failure.
  static constexpr DWORD kFailed = static_cast<DWORD>(-1);
  // How long a stop, or a start after an earlier one, waits for the thread once the client is closed.
  static constexpr DWORD kStopWaitMs = 2000;

  DeliveryThread() = default;
  ~DeliveryThread();  // closes the handle; the thread itself runs on to its end
  DeliveryThread(const DeliveryThread&) = delete;
  DeliveryThread& operator=(const DeliveryThread&) = delete;

  // Waits out a thread left from an earlier start (closing the client ends it) up to kStopWaitMs,
  // sets the receiver, opens `url` and runs `deliver` on a new thread, which holds `client` and
  // `receiverRef` until it ends. False after logging "hr=%#x" (open failed), "thread creation
  // failed, e=%d" or, when the earlier thread still runs and so still uses the client, "previous
  // delivery thread still running" under `tag`.
  template <class Client, class Receiver>
  bool Start(const std::shared_ptr<Client>& client, Receiver* receiver, std::shared_ptr<void> receiverRef,
             const std::wstring& url, std::string* title, const std::wstring* referrer, const char* tag,
             DWORD (*deliver)(const DeliveryParams<Client, Receiver>&));

  bool Exists() const { return thread_ != nullptr; }
  // Waits up to `ms` for the thread; once it has ended its handle is closed and forgotten.
  void Wait(DWORD ms);
  // A stop's wait, after the client was closed: up to kStopWaitMs, and only once for a thread.
  // One that outlasts it is held up by its receiver; later stops (the destructor's) leave it be.
  void WaitForStop();

 private:
  bool Run(std::function<DWORD()> body, const char* tag);

  HANDLE thread_ = nullptr;
  // The thread outlasted a bounded wait after its client was closed: it is left to end on its own.
  bool leftToEnd_ = false;
};

template <class Client, class Receiver>
bool DeliveryThread::Start(const std::shared_ptr<Client>& client, Receiver* receiver,
                           std::shared_ptr<void> receiverRef, const std::wstring& url, std::string* title,
                           const std::wstring* referrer, const char* tag,
                           DWORD (*deliver)(const DeliveryParams<Client, Receiver>&)) {
  if (Exists()) {
    client->Close();
    Wait(kStopWaitMs);
    if (Exists()) {
      leftToEnd_ = true;
      SONVEL_LOG_ERROR(tag, "previous delivery thread still running");
      return false;
    }
  }
  client->SetHandler(receiver);
  const HRESULT hr = client->OpenURL(url, title, referrer);
  if (FAILED(hr)) {
    SONVEL_LOG_ERROR(tag, "hr=%#x", static_cast<unsigned>(hr));
    return false;
  }
  DeliveryParams<Client, Receiver> params{std::move(receiverRef), client, receiver};
  return Run([params = std::move(params), deliver] { return deliver(params); }, tag);
}

// The task-allocator part handed to the receiver, freed when the call returns.
struct TaskMemPart {
  BYTE* data = nullptr;
  ~TaskMemPart();
};
