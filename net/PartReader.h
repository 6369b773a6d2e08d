// What the multipart and single-part readers share: the embedded stream client, the read-ahead
// buffer and its fills, reads of a part of known length, and the adaptation of the expected size.
// The fills raise the HRESULT of a failed read, or `endOfStream` when the body has ended.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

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
  void Fill(bool keep, LONG sampleSize, size_t count = (size_t)-1);
  // Appends the next n bytes of the body to the part.
  void FillPartByLength(size_t n, PartBuffer& part, const char* tag);

  // Collects one part with `read` into a buffer of `*sampleSize` bytes and hands it out, adapting
  // the expected size; `read` returns false for a part it skipped (S_OK without a part). What a
  // read raises becomes the result: the end of the stream S_FALSE (after `eosMessage`), another
  // HRESULT itself, anything else E_FAIL.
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

// Starts a delivery thread at the highest priority through the runtime's thread start; null after
// logging "thread creation failed, e=%d" under `tag`.
HANDLE StartDeliveryThread(unsigned(__stdcall* body)(void*), void* params, const char* tag);

// The task-allocator part handed to the receiver, freed when the call returns.
struct TaskMemPart {
  BYTE* data = nullptr;
  ~TaskMemPart();
};
