// What the multipart and single-part readers share: the embedded stream client, the read-ahead
// buffer and its fills, reads of a part of known length, and the adaptation of the expected size.
// The fills raise the HRESULT of a failed read, or `endOfStream` when the body has ended.
#pragma once

#include <windows.h>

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

// The task-allocator part handed to the receiver, freed when the call returns.
struct TaskMemPart {
  BYTE* data = nullptr;
  ~TaskMemPart();
};
