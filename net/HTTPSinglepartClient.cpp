/*
 * Cuts a plain HTTP body into samples and pushes them to a receiver from a delivery thread.
 * OpenURL takes the format from the Content-Type, and SinglepartThread then calls GetSample, which
 * runs ReadSample under TakePart. AAC samples get their size from a 4-byte section in front of
 * each one; other types are cut into pieces of sampleSize_ bytes. Surplus bytes stay in the
 * reader's buffer for the next sample. While formatTaken_ is false, ReadSample also offers the
 * receiver the first bytes of the data as text.
 */
#include "net/HTTPSinglepartClient.h"

#include <objbase.h>

#include <algorithm>

#include "diag/Log.h"
#include "net/StreamProperties.h"

namespace {

constexpr const char* kGetTag = "get next part";
constexpr size_t kAuHeaderSection = 4;
constexpr size_t kTextBytes = 4;

DWORD SinglepartThread(const HTTPSinglepartHandler::ThreadParams& p) {
  const char* tag = "Singlepart thread";
  TaskMemPart part;
  try {
    for (;;) {
      ULONG length = 0;
      const HRESULT hr = p.client->GetSample(&part.data, &length);
      // E_ABORT is not treated as a failure here: what was read is still delivered, with the end
      // flag set, and the thread then ends with 0. S_FALSE also ends the loop after delivery, but
      // with the flag clear.
      const BOOL end = hr == E_ABORT;
      if (FAILED(hr) && hr != E_ABORT) {
        SONVEL_LOG_INFO(tag, "fail, hr=%#x", static_cast<unsigned>(hr));
        if (hr == E_HANDLE) {
          SONVEL_LOG_ERROR(tag, "invalid handle, end");
          return DeliveryThread::kFailed;
        }
        ULONG none = 0;
        p.receiver->OnPart(nullptr, &none, FALSE);
        p.client->SetHandler(nullptr);
        SONVEL_LOG_ERROR(tag, "singlepart thread ended");
        return DeliveryThread::kFailed;
      }
      p.receiver->OnPart(part.data, &length, end);
      CoTaskMemFree(part.data);
      part.data = nullptr;
      if (hr != S_OK) {
        SONVEL_LOG_INFO(tag, "EOS in SinglepartThread");
        return 0;
      }
    }
  } catch (...) {
    SONVEL_LOG_ERROR(tag, "singlepart thread ended");
    return DeliveryThread::kFailed;
  }
}

}  // namespace

HTTPSinglepartClient::HTTPSinglepartClient() : reader_(S_FALSE, "end of Singlepart stream", "get sample") {}

HTTPSinglepartClient::~HTTPSinglepartClient() { Close(); }

HRESULT HTTPSinglepartClient::OpenURL(const std::wstring& url, std::string* title, const std::wstring* referrer) {
  const char* tag = "Singlepart OpenURL";
  std::string contentType;
  HRESULT hr = reader_.Open(url, title, referrer, tag, &contentType);
  if (FAILED(hr)) return hr;
  StreamFormat format;
  hr = ParseStreamContentType(contentType.c_str(), sampleSize_, &format);
  // Stored even when parsing failed, because ReadSample chooses its way of reading by this code.
  contentCode_ = format.contentCode;
  if (SUCCEEDED(hr)) {
    sampleSize_ = format.sampleSize;
    hr = SetupHandler(&format.contentCode, &format.sampleRate, &format.bits, &format.sampleSize);
  }
  // Only this result makes opening fail. An unparsed type or another refusal by the receiver still
  // returns S_OK, and NotifyText then offers the format from the data itself.
  if (hr == E_DECODER_NOT_CREATED) return E_FAIL;
  if (FAILED(hr)) SONVEL_LOG_ERROR(tag, "failed parsing content type");
  return S_OK;
}

HRESULT HTTPSinglepartClient::Close() {
  HRESULT hr = reader_.Client().Close();
  if (SUCCEEDED(hr)) SetHandler(nullptr);
  return hr;
}

void HTTPSinglepartClient::SetHandler(ISinglePartHandler* receiver) {
  receiver_ = receiver;
  if (!receiver) formatTaken_ = false;
}

HRESULT HTTPSinglepartClient::SetupHandler(const LONG* contentCode, const LONG* sampleRate, const LONG* bits,
                                           const LONG* sampleSize) {
  ISinglePartHandler* receiver = receiver_;
  if (!receiver) return E_FAIL;
  HRESULT hr = receiver->Setup(contentCode, sampleRate, bits, sampleSize);
  if (SUCCEEDED(hr)) formatTaken_ = true;
  return hr;
}

// Offers up to 4 unread bytes, cut at the first NUL: 'a', 'b', NUL, 'c' gives "ab". Without a NUL,
// find returns npos and the minimum keeps the whole text. The bytes are not consumed, so they
// remain part of the sample.
void HTTPSinglepartClient::NotifyText() {
  ISinglePartHandler* receiver = receiver_;
  if (!receiver) return;
  StreamBuffer& buffer = reader_.Buffer();
  size_t n = std::min(kTextBytes, buffer.Available());
  std::string text(reinterpret_cast<const char*>(buffer.Unread()), n);
  text.resize(std::min(text.size(), text.find('\0')));
  if (SUCCEEDED(receiver->Setup(text))) formatTaken_ = true;
}

// Gathers exactly sampleSize_ bytes over as many fills as needed. For 240 with 100 unread, those
// 100 are appended and need drops to 140; if the next fill brings 300, 140 complete the part and
// 160 stay for the next.
void HTTPSinglepartClient::FillPart(PartBuffer& part) {
  StreamBuffer& buffer = reader_.Buffer();
  size_t need = static_cast<size_t>(sampleSize_);
  while (buffer.Available() < need) {
    need -= buffer.Available();
    part.Append(buffer.Unread(), buffer.Available(), kMaxPartLength);
    // The bytes are already in the part, so the buffer is emptied before it is filled again.
    buffer.Clear();
    try {
      reader_.Fill(false, sampleSize_);
    } catch (const PartStop&) {
      SONVEL_LOG_INFO("fill buffer", "GetSample, no more data");
      throw;
    }
  }
  part.Append(buffer.Unread(), need, kMaxPartLength);
  buffer.Advance(need);
}

void HTTPSinglepartClient::ReadSample(PartBuffer& part) {
  StreamBuffer& buffer = reader_.Buffer();
  if (!buffer.Allocated() || buffer.Available() == 0) {
    try {
      reader_.Fill(false, sampleSize_);
    } catch (const PartStop&) {
      SONVEL_LOG_ERROR(kGetTag, buffer.Allocated() ? "Get new audio sample" : "Get first sample");
      throw;
    }
  }
  if (contentCode_ != PartContentAac) {
    if (!formatTaken_) NotifyText();
    FillPart(part);
    return;
  }
  while (buffer.Available() < kAuHeaderSection) reader_.Fill(true, sampleSize_);
  ULONG auSize = 0;
  ParseAULength(buffer.Unread(), &auSize);
  // An empty unit still gives a sample size of 1, keeping it positive, while the fill below uses
  // the real length of 0.
  sampleSize_ = static_cast<LONG>(std::max<ULONG>(auSize, 1));
  // Must precede Advance: the text offered is made of the same 4 bytes that hold the length.
  if (!formatTaken_) NotifyText();
  buffer.Advance(kAuHeaderSection);
  reader_.FillPartByLength(auSize, part, "Fill buffer");
}

HRESULT HTTPSinglepartClient::GetSample(BYTE** part, ULONG* length) {
  if (!part || !length) return E_POINTER;
  *part = nullptr;
  *length = 0;
  // Samples are audio bytes whatever their value: nothing is trimmed.
  return reader_.TakePart(&sampleSize_, part, length, kGetTag, "eos", [this](PartBuffer& buffer) {
    ReadSample(buffer);
    // No sample is skipped here, unlike in the multipart client, so the answer is true whenever
    // ReadSample returns.
    return true;
  });
}

HRESULT HTTPSinglepartClient::SetProperty(const wchar_t* name, VARIANT value) {
  if (PropertyName(name) == "sample_size") {
    return ParsePositiveInt(value, "parsing sample size", "sample size <= 0", "fail sample size", false, &sampleSize_);
  }
  return reader_.Client().SetProperty(name, value);
}

HRESULT HTTPSinglepartClient::GetProperty(const wchar_t* name, VARIANT* value) {
  if (!value) return E_POINTER;
  if (PropertyName(name) == "sample_size") return IntToVariant(sampleSize_, value), S_OK;
  return reader_.Client().GetProperty(name, value);
}

HTTPSinglepartHandler::~HTTPSinglepartHandler() { Stop(); }

bool HTTPSinglepartHandler::Start(const std::wstring& url, ISinglePartHandler* receiver, std::string* title,
                                  const std::wstring* referrer, std::shared_ptr<void> keepReceiverAlive) {
  return thread_.Start(client_, receiver, std::move(keepReceiverAlive), url, title, referrer, "singlepart start",
                       SinglepartThread);
}

bool HTTPSinglepartHandler::Stop() {
  // Without a thread the client is left as it is: the last one to let go of it closes it.
  if (thread_.Exists()) {
    // Closed before the wait, so that a read in progress can end and let the thread finish.
    client_->Close();
    thread_.WaitForStop();
  }
  return true;
}
