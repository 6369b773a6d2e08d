// Reads a multipart HTTP response part by part and delivers the parts to a receiver on a thread of
// its own. Each part: a boundary line, a short header (Content-Type, usually Content-Length), for
// "audio/mpeg4-generic" a 4-byte AU-header section, then the body (by its length, or up to the
// next boundary).
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "net/PartReader.h"
#include "net/StreamFormat.h"

// What the multipart reader calls. The engine implements it.
class IPartHandler {
 public:
  // One part; the data is valid only during the call (the reader frees it afterwards). No data and
  // a length of 0 mean that the stream has ended or failed.
  virtual void OnPart(BYTE* data, const ULONG* length) = 0;
  // The stream's format; success stops further announcements until the reader is closed.
  virtual HRESULT Setup(const LONG* contentCode, const LONG* sampleRate, const LONG* bits, const LONG* sampleSize) = 0;
  // Header text; not called by the reader (the receiver uses it itself).
  virtual HRESULT Setup(const std::string& text) = 0;
  virtual ~IPartHandler() = default;
};

class HTTPMultipartClient {
 public:
  HTTPMultipartClient();
  virtual ~HTTPMultipartClient();
  HTTPMultipartClient(const HTTPMultipartClient&) = delete;
  HTTPMultipartClient& operator=(const HTTPMultipartClient&) = delete;

  // Opens the stream; the boundary becomes the one the response's Content-Type names, if any.
  virtual HRESULT OpenURL(const std::wstring& url, std::string* title = nullptr, const std::wstring* referrer = nullptr);
  // The next part (task-allocator memory the caller frees): S_OK with a part, S_OK without one for
  // a part type that is not taken (the part is skipped), S_FALSE at the end of the stream,
  // E_INVALIDARG without a boundary, or a failure.
  virtual HRESULT GetSample(BYTE** part, ULONG* length);
  virtual HRESULT Close();
  virtual HRESULT GetProperty(const wchar_t* name, VARIANT* value);
  virtual HRESULT SetProperty(const wchar_t* name, VARIANT value);

  void SetHandler(IPartHandler* receiver);
  HRESULT SetupHandler(const LONG* contentCode, const LONG* sampleRate, const LONG* bits, const LONG* sampleSize);

 private:
  void ReadBoundary(const std::string& contentType);
  size_t ReadHTTPHeader();
  void EnsureAfterHeader(size_t bytes);
  HRESULT ReadFormat(const char* header, size_t length);
  void FillPartByBoundary(PartBuffer& part);
  void SkipPart(size_t headerLength);
  void ReadPart(PartBuffer& part, bool* skipped);

  std::atomic<IPartHandler*> receiver_{nullptr};
  LONG sampleSize_ = 256;
  std::string boundary_;
  std::wstring firstTextInPart_;
  PartReader reader_;
  LONG contentCode_ = PartContentOther;
  std::atomic<bool> formatTaken_{false};
};

// Owns a multipart client and the delivery thread that hands every part to the receiver.
class HTTPMultipartHandler {
 public:
  HTTPMultipartHandler() = default;
  virtual ~HTTPMultipartHandler();  // stops; never waits beyond the stop's bound
  virtual HRESULT GetProperty(const wchar_t* name, VARIANT* value) { return client_->GetProperty(name, value); }
  virtual HRESULT SetProperty(const wchar_t* name, VARIANT value) { return client_->SetProperty(name, value); }

  // True when the URL is open and the delivery thread runs. The thread holds `keepReceiverAlive`
  // from its start until it ends, so a receiver owned through it outlives every call into it.
  // False without opening while an earlier delivery thread of this handler still runs 2000 ms after
  // its client was closed.
  bool Start(const std::wstring& url, IPartHandler* receiver, std::string* title = nullptr,
             const std::wstring* referrer = nullptr, std::shared_ptr<void> keepReceiverAlive = nullptr);
  // Closes the stream and waits up to 2000 ms for the delivery thread. A thread still held up in
  // the receiver after that ends on its own, and the next stop does not wait for it again.
  bool Stop();

  using ThreadParams = DeliveryParams<HTTPMultipartClient, IPartHandler>;

 private:
  // Shared by the handler and its delivery thread, which holds its own reference until it ends: a
  // handler destroyed while its thread is held up in the receiver leaves the client to the thread,
  // and whichever of them lets go last frees it. The thread's handle is the handler's to close.
  std::shared_ptr<HTTPMultipartClient> client_ = std::make_shared<HTTPMultipartClient>();
  DeliveryThread thread_;
};
