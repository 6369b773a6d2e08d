// Cuts one continuous HTTP audio body into samples and delivers them to a receiver on a thread of
// its own: fixed-length samples for G.711 and G.726 (30 ms each, by the response's Content-Type),
// one access unit at a time after its 4-byte AU-header section for "audio/mpeg4-generic".
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "net/PartReader.h"
#include "net/StreamFormat.h"

// The engine's refusal of an announced format.
constexpr HRESULT E_DECODER_NOT_CREATED = static_cast<HRESULT>(0x80040456);

// What the single-part reader calls. The engine implements it.
class ISinglePartHandler {
 public:
  // One sample, valid only during the call. No data and a length of 0 mean that the stream has
  // ended or failed; `end` is true when a stop cut it off.
  virtual void OnPart(BYTE* data, const ULONG* length, BOOL end) = 0;
  // The stream's format, announced while the URL opens; 0x80040456 makes the open fail.
  virtual HRESULT Setup(const LONG* contentCode, const LONG* sampleRate, const LONG* bits, const LONG* sampleSize) = 0;
  // The first four bytes of a sample, offered until accepted when the format was not taken.
  virtual HRESULT Setup(const std::string& text) = 0;

 protected:
  ~ISinglePartHandler() = default;
};

class HTTPSinglepartClient {
 public:
  HTTPSinglepartClient();
  virtual ~HTTPSinglepartClient();
  HTTPSinglepartClient(const HTTPSinglepartClient&) = delete;
  HTTPSinglepartClient& operator=(const HTTPSinglepartClient&) = delete;

  // Opens the stream and announces its format from the Content-Type. E_FAIL when the receiver
  // refused it with 0x80040456; an unrecognised type still opens.
  virtual HRESULT OpenURL(const std::wstring& url, std::string* title = nullptr, const std::wstring* referrer = nullptr);
  // The next sample (task-allocator memory the caller frees): S_OK, S_FALSE at the end of the
  // body, E_ABORT when cut off, or another failure.
  virtual HRESULT GetSample(BYTE** part, ULONG* length);
  virtual HRESULT Close();
  virtual HRESULT GetProperty(const wchar_t* name, VARIANT* value);
  virtual HRESULT SetProperty(const wchar_t* name, VARIANT value);

  void SetHandler(ISinglePartHandler* receiver);
  HRESULT SetupHandler(const LONG* contentCode, const LONG* sampleRate, const LONG* bits, const LONG* sampleSize);

 private:
  void FillPart(PartBuffer& part);
  void NotifyText();
  void ReadSample(PartBuffer& part);

  std::atomic<ISinglePartHandler*> receiver_{nullptr};
  LONG sampleSize_ = 512;
  PartReader reader_;
  LONG contentCode_ = PartContentNotRead;
  std::atomic<bool> formatTaken_{false};
};

// Owns a single-part client and the delivery thread that hands every sample to the receiver.
class HTTPSinglepartHandler {
 public:
  HTTPSinglepartHandler() = default;
  virtual ~HTTPSinglepartHandler();  // stops; never waits beyond the stop's bound
  virtual HRESULT GetProperty(const wchar_t* name, VARIANT* value) { return client_->GetProperty(name, value); }
  virtual HRESULT SetProperty(const wchar_t* name, VARIANT value) { return client_->SetProperty(name, value); }

  // True when the URL is open and the delivery thread runs. The thread holds `keepReceiverAlive`
  // from its start until it ends, so a receiver owned through it outlives every call into it.
  // False without opening while an earlier delivery thread of this handler still runs 2000 ms after
  // its client was closed.
  bool Start(const std::wstring& url, ISinglePartHandler* receiver, std::string* title = nullptr,
             const std::wstring* referrer = nullptr, std::shared_ptr<void> keepReceiverAlive = nullptr);
  // Closes the stream and waits up to 2000 ms for the delivery thread to hand over its last sample.
  // A thread still held up in the receiver after that ends on its own, and the next stop does not
  // wait for it again.
  bool Stop();

  using ThreadParams = DeliveryParams<HTTPSinglepartClient, ISinglePartHandler>;

 private:
  // Shared by the handler and its delivery thread, which holds its own reference until it ends: a
  // handler destroyed while its thread is held up in the receiver leaves the client to the thread,
  // and whichever of them lets go last frees it. The thread's handle is the handler's to close.
  std::shared_ptr<HTTPSinglepartClient> client_ = std::make_shared<HTTPSinglepartClient>();
  DeliveryThread thread_;
};
