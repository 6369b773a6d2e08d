/*
 * Opens a stream, collects its parts and runs the thread that delivers them. TakePart lends a
 * fresh part buffer to the caller's `read`, which is expected to pull bytes through Fill and
 * FillPartByLength; those leave by throwing PartStop, and TakePart alone turns that into a result.
 * Open must come first, and it drops the read-ahead bytes of the stream before. DeliveryThread
 * tracks its thread by the handle: a non-null one means the thread has not yet been seen to end.
 */
#include "net/PartReader.h"

#include <objbase.h>

#include <algorithm>

#include "diag/Thread.h"
#include "net/StreamFormat.h"

namespace {

// The read-ahead buffer holds at least a whole part header.
constexpr size_t kMinReadBuffer = 256;
constexpr DWORD kContentTypeBytes = 1024;
constexpr DWORD kStatusTextBytes = 2048;

}  // namespace

TaskMemPart::~TaskMemPart() {
  if (data) CoTaskMemFree(data);
}

PartReader::PartReader(HRESULT endOfStream, const char* endMessage, const char* fillTag)
    : client_(true, false), endOfStream_(endOfStream), endMessage_(endMessage), fillTag_(fillTag) {}

HRESULT PartReader::Open(const std::wstring& url, std::string* title, const std::wstring* referrer, const char* tag,
                         std::string* contentType) {
  client_.Close();
  buffer_.Release();
  DWORD status = 0;
  HRESULT hr;
  if (title) {
    hr = client_.OpenURL(url, &status, title, referrer);
  } else {
    char text[kStatusTextBytes];
    DWORD length = sizeof text;
    hr = client_.OpenURL(url, &length, text, &status);
  }
  if (FAILED(hr)) {
    SONVEL_LOG_ERROR(tag, "failed, hr=0x%x", static_cast<unsigned>(hr));
    return hr;
  }
  char type[kContentTypeBytes + 1] = {};
  DWORD length = kContentTypeBytes;
  if (client_.QueryHTTPResponse(HTTP_QUERY_CONTENT_TYPE, &length, type) != S_OK) type[0] = '\0';
  // The query may have changed `length`, so it is capped here; the array has one spare byte for
  // the terminator at index 1024.
  type[std::min<DWORD>(length, kContentTypeBytes)] = '\0';
  *contentType = type;
  return S_OK;
}

void PartReader::Fill(bool keep, LONG sampleSize, size_t count) {
  if (!buffer_.Allocated())
    buffer_.Allocate(std::max<size_t>(sampleSize > 0 ? static_cast<size_t>(sampleSize) : 0, kMinReadBuffer));
  size_t kept = keep ? buffer_.Compact() : 0;
  if (!keep) buffer_.Clear();
  // A caller that keeps bytes must leave room: with a full buffer `want` is 0, and a read of
  // nothing counts as the end of the stream below.
  size_t want = std::min(buffer_.Size() - kept, count);
  DWORD got = 0;
  const HRESULT hr = client_.GetData(static_cast<DWORD>(want), buffer_.Data() + kept, &got);
  if (FAILED(hr)) {
    SONVEL_LOG_ERROR(fillTag_, "fail get data, hr=%#x", static_cast<unsigned>(hr));
    throw PartStop::WithResult(hr);
  }
  // A count above `want` is treated like the end, because SetFilled would otherwise place end_
  // beyond the buffer.
  if (got == 0 || got > want) {
    SONVEL_LOG_INFO(fillTag_, "%s", endMessage_);
    throw PartStop::WithResult(endOfStream_);
  }
  buffer_.SetFilled(kept + got);
}

void PartReader::FillPartByLength(size_t n, PartBuffer& part, const char* tag) {
  size_t available = buffer_.Available();
  // Room for all n bytes is made before anything is consumed. An excessive length is thus refused
  // early, and part.End() has space for the direct reads below without growing again.
  part.Reserve(n, kMaxPartLength);
  if (n <= available) {
    part.Append(buffer_.Unread(), n, kMaxPartLength);
    buffer_.Advance(n);
    return;
  }
  part.Append(buffer_.Unread(), available, kMaxPartLength);
  buffer_.Clear();
  // The rest goes straight into the part, read by read as it arrives.
  for (size_t remaining = n - available; remaining;) {
    DWORD got = 0;
    const HRESULT hr = client_.GetData(static_cast<DWORD>(remaining), part.End(), &got);
    if (FAILED(hr)) {
      SONVEL_LOG_ERROR(tag, "fail get data, hr=%#x", static_cast<unsigned>(hr));
      throw PartStop::WithResult(hr);
    }
    if (got == 0 || got > remaining) {
      SONVEL_LOG_INFO(fillTag_, "%s", endMessage_);
      throw PartStop::WithResult(endOfStream_);
    }
    part.Commit(got);
    remaining -= got;
  }
}

// With 1000 expected, a part of 1200 raises it to 1200, one of 950 leaves it alone, and one of 500
// lowers it to 900. The floor of 1 keeps repeated short parts from bringing it to 0.
void PartReader::AdaptSampleSize(LONG* sampleSize, size_t length) {
  if (length > static_cast<size_t>(*sampleSize)) {
    *sampleSize = static_cast<LONG>(length);
  } else if (static_cast<double>(length) < 0.9 * *sampleSize) {
    *sampleSize = std::max<LONG>(1, static_cast<LONG>(0.9 * *sampleSize));
  }
}

HRESULT PartReader::TakePart(LONG* sampleSize, BYTE** part, ULONG* length, const char* tag, const char* eosMessage,
                             const std::function<bool(PartBuffer&)>& read) {
  *part = nullptr;
  *length = 0;
  PartBuffer buffer;
  if (!buffer.Make(static_cast<size_t>(*sampleSize))) {
    SONVEL_LOG_ERROR(tag, "Not possible to alloc part buffer!");
    return S_FALSE;
  }
  try {
    if (!read(buffer)) return S_OK;
    const size_t used = buffer.Used();
    // Adapted before Release, so an empty part lowers the expected size too, although Release then
    // raises PartMemory and the call gives E_FAIL.
    AdaptSampleSize(sampleSize, used);
    *part = buffer.Release();
    *length = static_cast<ULONG>(used);
    return S_OK;
  } catch (const PartStop& stop) {
    switch (stop.reason) {
      case PartStop::Reason::Result:
        // The end is recognised by its HRESULT alone, so endOfStream_ has to differ from the codes
        // of real read failures.
        if (stop.result == endOfStream_) {
          SONVEL_LOG_INFO(tag, "%s", eosMessage);
          return S_FALSE;
        }
        SONVEL_LOG_ERROR(tag, "hr=%#x", static_cast<unsigned>(stop.result));
        return stop.result;
      case PartStop::Reason::PartMemory:
        SONVEL_LOG_ERROR(tag, "part alloc fail");
        return E_FAIL;
      case PartStop::Reason::NoPartHeader:
        // The line the header search has always ended with.
        SONVEL_LOG_ERROR(tag, "exception int=0");
        return E_FAIL;
    }
    return E_FAIL;
  } catch (...) {
    SONVEL_LOG_ERROR(tag, "unexpected");
    return E_FAIL;
  }
}

DeliveryThread::~DeliveryThread() {
  if (thread_) CloseHandle(thread_);
}

bool DeliveryThread::Run(std::function<DWORD()> body, const char* tag) {
  // Closing the handle does not stop an earlier thread, it only lets go of it.
  if (thread_) CloseHandle(thread_);
  const ThreadStart start = StartModuleThread(std::move(body), THREAD_PRIORITY_HIGHEST);
  thread_ = start.handle;
  leftToEnd_ = false;
  if (!start) SONVEL_LOG_ERROR(tag, "thread creation failed, e=%d", static_cast<int>(start.error));
  return start.handle != nullptr;
}

void DeliveryThread::Wait(DWORD ms) {
  // On a time-out the handle is kept, so Exists() stays true and tells Start and WaitForStop that
  // the thread still runs.
  if (thread_ && WaitForSingleObject(thread_, ms) == WAIT_OBJECT_0) {
    CloseHandle(thread_);
    thread_ = nullptr;
  }
}

void DeliveryThread::WaitForStop() {
  if (leftToEnd_) {
    // No further waiting, but a thread that has ended meanwhile gets its handle closed.
    Wait(0);
    return;
  }
  Wait(kStopWaitMs);
  leftToEnd_ = Exists();
}
