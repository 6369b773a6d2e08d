#include "net/PartReader.h"

#include <objbase.h>
#include <process.h>

#include <algorithm>

#include "diag/Log.h"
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
    SONVEL_LOG_ERROR(tag, "failed, hr=0x%x", (unsigned)hr);
    return hr;
  }
  char type[kContentTypeBytes + 1] = {};
  DWORD length = kContentTypeBytes;
  if (client_.QueryHTTPResponse(HTTP_QUERY_CONTENT_TYPE, &length, type) != S_OK) type[0] = '\0';
  type[std::min<DWORD>(length, kContentTypeBytes)] = '\0';
  *contentType = type;
  return S_OK;
}

void PartReader::Fill(bool keep, LONG sampleSize, size_t count) {
  if (!buffer_.Allocated()) buffer_.Allocate(std::max<size_t>(sampleSize > 0 ? (size_t)sampleSize : 0, kMinReadBuffer));
  size_t kept = keep ? buffer_.Compact() : 0;
  if (!keep) buffer_.Clear();
  size_t want = std::min(buffer_.Size() - kept, count);
  DWORD got = 0;
  HRESULT hr = client_.GetData((DWORD)want, buffer_.Data() + kept, &got);
  if (FAILED(hr)) {
    SONVEL_LOG_ERROR(fillTag_, "fail get data, hr=%#x", (unsigned)hr);
    throw hr;
  }
  if (got == 0 || got > want) {
    SONVEL_LOG_INFO(fillTag_, "%s", endMessage_);
    throw endOfStream_;
  }
  buffer_.SetFilled(kept + got);
}

void PartReader::FillPartByLength(size_t n, PartBuffer& part, const char* tag) {
  size_t available = buffer_.Available();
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
    HRESULT hr = client_.GetData((DWORD)remaining, part.End(), &got);
    if (FAILED(hr)) {
      SONVEL_LOG_ERROR(tag, "fail get data, hr=%#x", (unsigned)hr);
      throw hr;
    }
    if (got == 0 || got > remaining) {
      SONVEL_LOG_INFO(fillTag_, "%s", endMessage_);
      throw endOfStream_;
    }
    part.Commit(got);
    remaining -= got;
  }
}

void PartReader::AdaptSampleSize(LONG* sampleSize, size_t length) {
  if (length > (size_t)*sampleSize) {
    *sampleSize = (LONG)length;
  } else if ((double)length < 0.9 * (double)*sampleSize) {
    *sampleSize = std::max<LONG>(1, (LONG)(0.9 * (double)*sampleSize));
  }
}

HRESULT PartReader::TakePart(LONG* sampleSize, BYTE** part, ULONG* length, const char* tag, const char* eosMessage,
                             const std::function<bool(PartBuffer&)>& read) {
  *part = nullptr;
  *length = 0;
  PartBuffer buffer;
  if (!buffer.Make((size_t)*sampleSize)) {
    SONVEL_LOG_ERROR(tag, "Not possible to alloc part buffer!");
    return S_FALSE;
  }
  try {
    if (!read(buffer)) return S_OK;
    size_t used = buffer.Used();
    AdaptSampleSize(sampleSize, used);
    *part = buffer.Release();
    *length = (ULONG)used;
    return S_OK;
  } catch (HRESULT hr) {
    if (hr == endOfStream_) {
      SONVEL_LOG_INFO(tag, "%s", eosMessage);
      return S_FALSE;
    }
    SONVEL_LOG_ERROR(tag, "hr=%#x", (unsigned)hr);
    return hr;
  } catch (PartBuffer::AllocException&) {
    SONVEL_LOG_ERROR(tag, "part alloc fail");
    return E_FAIL;
  } catch (int e) {
    SONVEL_LOG_ERROR(tag, "exception int=%u", (unsigned)e);
    return E_FAIL;
  } catch (...) {
    SONVEL_LOG_ERROR(tag, "unexpected");
    return E_FAIL;
  }
}

HANDLE StartDeliveryThread(unsigned(__stdcall* body)(void*), void* params, const char* tag) {
  unsigned id = 0;
  HANDLE thread = (HANDLE)_beginthreadex(nullptr, 0, body, params, CREATE_SUSPENDED, &id);
  if (!thread) {
    SONVEL_LOG_ERROR(tag, "thread creation failed, e=%d", (int)GetLastError());
    return nullptr;
  }
  SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST);
  ResumeThread(thread);
  return thread;
}
