/*
 * Splits a multipart HTTP body into parts and pushes them to a receiver from a delivery thread.
 * MultipartThread calls GetSample, which runs ReadPart under TakePart: the header is located, its
 * type and length are read, then the body is copied by length or up to the boundary. Bytes beyond
 * a part stay in the reader's buffer for the next one, so each step must consume exactly what it
 * has parsed. contentCode_ and sampleSize_ carry over between parts, and formatTaken_ ends the
 * format announcements once the receiver has accepted one.
 */
#include "net/HTTPMultipartClient.h"

#include <objbase.h>

#include <algorithm>
#include <cstring>

#include "diag/Log.h"
#include "diag/Text.h"
#include "net/StreamProperties.h"

namespace {

constexpr const char* kGetTag = "get next part";
constexpr const char* kHeaderTag = "HTTPMultipartClient::ReadHTTPHeader";
// Reads while searching for a boundary ask for this much at a time.
constexpr size_t kBoundaryFill = 256;

const BYTE kHeaderEnd[] = {'\r', '\n', '\r', '\n'};

bool IsTakenType(LONG code) {
  return code == PartContentJpeg || code == PartContentMulaw || code == PartContentG726_32 ||
         code == PartContentG726_24 || code == PartContentAac;
}

const char* Text(const BYTE* bytes) { return reinterpret_cast<const char*>(bytes); }

// Loops until GetSample fails or returns S_FALSE. A part that comes with S_FALSE is still
// delivered before the thread ends with 0. E_HANDLE ends the thread without telling the receiver;
// other failures are reported as a null part of length 0, after which the receiver is detached.
DWORD MultipartThread(const HTTPMultipartHandler::ThreadParams& p) {
  const char* tag = "multipart thread";
  TaskMemPart part;
  try {
    for (;;) {
      ULONG length = 0;
      const HRESULT hr = p.client->GetSample(&part.data, &length);
      if (FAILED(hr)) {
        SONVEL_LOG_INFO(tag, "fail, hr=%#x", static_cast<unsigned>(hr));
        if (hr == E_HANDLE) {
          SONVEL_LOG_ERROR(tag, "invalid handle, end");
          return DeliveryThread::kFailed;
        }
        ULONG none = 0;
        p.receiver->OnPart(nullptr, &none);
        p.client->SetHandler(nullptr);
        SONVEL_LOG_ERROR(tag, "multipart thread ended");
        return DeliveryThread::kFailed;
      }
      p.receiver->OnPart(part.data, &length);
      CoTaskMemFree(part.data);
      // Cleared so that part does not keep a pointer to freed memory if a later call throws.
      part.data = nullptr;
      if (hr == S_FALSE) {
        SONVEL_LOG_INFO(tag, "EOS in MultipartThread");
        return 0;
      }
    }
  } catch (...) {
    SONVEL_LOG_ERROR(tag, "multipart thread ended");
    return DeliveryThread::kFailed;
  }
}

}  // namespace

HTTPMultipartClient::HTTPMultipartClient() : reader_(E_ABORT, "end of multipart stream", "get sample") {}

HTTPMultipartClient::~HTTPMultipartClient() { Close(); }

HRESULT HTTPMultipartClient::OpenURL(const std::wstring& url, std::string* title, const std::wstring* referrer) {
  std::string contentType;
  HRESULT hr = reader_.Open(url, title, referrer, "multipart OpenURL", &contentType);
  if (FAILED(hr)) return hr;
  ReadBoundary(contentType);
  return S_OK;
}

// Turns "multipart/x-mixed-replace; boundary=myb" into "--myb", the form that stands in the body;
// a name that already begins with "--" is kept as it is. Without a boundary parameter, boundary_
// keeps its earlier value, such as one set through SetProperty.
void HTTPMultipartClient::ReadBoundary(const std::string& contentType) {
  size_t at = contentType.find("boundary=");
  if (at == std::string::npos) return;
  size_t start = at + std::strlen("boundary=");
  size_t end = contentType.find(';', start);
  std::string name = contentType.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (name.compare(0, 2, "--") != 0) name = "--" + name;
  boundary_ = name;
}

HRESULT HTTPMultipartClient::Close() {
  HRESULT hr = reader_.Client().Close();
  if (SUCCEEDED(hr)) SetHandler(nullptr);
  return hr;
}

void HTTPMultipartClient::SetHandler(IPartHandler* receiver) {
  receiver_ = receiver;
  // Lets the next receiver get the format announced again.
  if (!receiver) formatTaken_ = false;
}

HRESULT HTTPMultipartClient::SetupHandler(const LONG* contentCode, const LONG* sampleRate, const LONG* bits,
                                          const LONG* sampleSize) {
  // Copied once, because another thread may clear receiver_ between the test and the call.
  IPartHandler* receiver = receiver_;
  if (!receiver) return E_FAIL;
  HRESULT hr = receiver->Setup(contentCode, sampleRate, bits, sampleSize);
  // A receiver that refuses leaves the flag false, so the format is offered again with the next
  // part.
  if (SUCCEEDED(hr)) formatTaken_ = true;
  return hr;
}

HRESULT HTTPMultipartClient::ReadFormat(const char* header, size_t length) {
  StreamFormat format;
  HRESULT hr = ParsePartFormat(header, length, sampleSize_, &format);
  // Records the unsupported type even though parsing failed, so that ReadPart skips the part
  // instead of treating it as the previous part's type.
  if (hr == E_FAIL && format.contentCode == PartContentOther) contentCode_ = PartContentOther;
  if (FAILED(hr)) return hr;
  contentCode_ = format.contentCode;
  sampleSize_ = format.sampleSize;
  return SetupHandler(&format.contentCode, &format.sampleRate, &format.bits, &format.sampleSize);
}

// Returns the header's length counted from the first unread byte, without consuming it. The blank
// line is included: a terminator found at offset 60 gives 64, where the body or the AAC length
// section begins.
size_t HTTPMultipartClient::ReadHTTPHeader() {
  StreamBuffer& buffer = reader_.Buffer();
  size_t at = buffer.Find(kHeaderEnd, sizeof kHeaderEnd);
  // A live stream arrives bit by bit: read on until the header is complete or fills the buffer.
  while (at == StreamBuffer::npos && buffer.Available() < buffer.Size()) {
    try {
      reader_.Fill(true, sampleSize_);
    } catch (const PartStop&) {
      SONVEL_LOG_INFO(kHeaderTag, "GetSample, no more data");
      throw;
    }
    at = buffer.Find(kHeaderEnd, sizeof kHeaderEnd);
  }
  // An empty line right at the start is the end of the previous part, not this part's header.
  if (at == 0) at = buffer.Find(kHeaderEnd, sizeof kHeaderEnd, 6);
  if (at == StreamBuffer::npos) {
    SONVEL_LOG_ERROR(kHeaderTag, "No start of data found");
    throw PartStop::NoHeader();
  }
  return at + sizeof kHeaderEnd;
}

// The count starts at the first unread byte, so it includes the header: a 64-byte header with a
// 4-byte AAC section needs 68.
void HTTPMultipartClient::EnsureAfterHeader(size_t bytes) {
  while (reader_.Buffer().Available() < bytes) {
    // The unread bytes fill the buffer: the fill asks for nothing and so ends the stream.
    reader_.Fill(true, sampleSize_);
  }
}

// Appends bytes up to the boundary and consumes the boundary too. boundary_ must not be empty, or
// length - 1 below would wrap; GetSample refuses that case first.
void HTTPMultipartClient::FillPartByBoundary(PartBuffer& part) {
  StreamBuffer& buffer = reader_.Buffer();
  const BYTE* boundary = reinterpret_cast<const BYTE*>(boundary_.data());
  size_t length = boundary_.size();
  for (;;) {
    size_t at = buffer.Find(boundary, length);
    if (at != StreamBuffer::npos) {
      part.Append(buffer.Unread(), at, kMaxPartLength);
      buffer.Advance(at + length);
      // In multipart framing the line break before a boundary belongs to the boundary, not to the
      // body.
      part.DropFramingLineBreak();
      return;
    }
    // Keep a tail that may be the start of a boundary split across two reads.
    size_t available = buffer.Available();
    // With boundary "--myb" and unread "abc--m", keep starts at 4 ("c--m", no match) and drops to
    // 3 ("--m", a match): "abc" goes to the part and "--m" waits for the next fill. Staying below
    // the buffer size leaves room for that fill to add at least one byte.
    size_t keep = std::min({available, length - 1, buffer.Size() - 1});
    while (keep && std::memcmp(buffer.Unread() + available - keep, boundary, keep) != 0) --keep;
    part.Append(buffer.Unread(), available - keep, kMaxPartLength);
    buffer.Advance(available - keep);
    try {
      reader_.Fill(true, sampleSize_, kBoundaryFill);
    } catch (const PartStop&) {
      SONVEL_LOG_INFO("fill buffer w/ boundary", "GetSample, no more data");
      throw;
    }
  }
}

// Reads the body into a discarded buffer, so that the next ReadPart starts behind it. The length
// has to be taken before Advance, which gives up the header. An unusable length falls back to the
// boundary search here, whereas ReadPart stops on kBadContentLength.
void HTTPMultipartClient::SkipPart(size_t headerLength) {
  ULONG length = 0;
  StreamBuffer& buffer = reader_.Buffer();
  bool known = ReadContentLength(Text(buffer.Unread()), headerLength, &length) == S_OK;
  buffer.Advance(headerLength);
  PartBuffer discard;
  if (!discard.Make(sampleSize_)) throw PartStop::NoMemory();
  if (known) {
    reader_.FillPartByLength(length, discard, "fill buffer w/ len");
  } else {
    FillPartByBoundary(discard);
  }
}

// Reads one part, or skips it and sets *skipped. A non-empty firstTextInPart_ selects the branch
// that announces the format before looking at type and length, and that skips text parts; the
// other branch accepts text and announces last.
void HTTPMultipartClient::ReadPart(PartBuffer& part, bool* skipped) {
  StreamBuffer& buffer = reader_.Buffer();
  if (!buffer.Allocated()) {
    try {
      reader_.Fill(false, sampleSize_);
    } catch (const PartStop&) {
      SONVEL_LOG_ERROR(kGetTag, "Get first sample");
      throw;
    }
  } else if (buffer.Available() == 0) {
    try {
      reader_.Fill(false, sampleSize_);
    } catch (const PartStop&) {
      SONVEL_LOG_ERROR(kGetTag, "Get new audio sample");
      throw;
    }
  }
  if (contentCode_ == PartContentAac && buffer.Available() <= 4) reader_.Fill(true, sampleSize_);

  ULONG partLength = 0;
  bool known = false;
  size_t headerLength = ReadHTTPHeader();
  // Asks the buffer anew at each use, so no pointer is held across the fill in EnsureAfterHeader.
  auto header = [&] { return Text(buffer.Unread()); };
  LONG code = contentCode_;
  HRESULT hr;
  if (!firstTextInPart_.empty()) {
    if (!formatTaken_) ReadFormat(header(), headerLength);
    // A part without a usable Content-Type keeps the code of the part before it.
    if (ReadContentType(header(), headerLength, &code) == S_OK) contentCode_ = code;
    if (!IsTakenType(contentCode_)) {
      SONVEL_LOG_INFO(kGetTag, "not a content type that we support");
      SkipPart(headerLength);
      *skipped = true;
      return;
    }
    hr = ReadContentLength(header(), headerLength, &partLength);
    // A malformed length ends the read, while a missing one leaves known false and the body is
    // read up to the boundary.
    if (hr == kBadContentLength) throw PartStop::WithResult(hr);
    known = hr == S_OK;
    if (contentCode_ == PartContentAac) {
      EnsureAfterHeader(headerLength + 4);
      // The length in the 4-byte section replaces the one from Content-Length. Adding 4 to
      // headerLength makes the Advance below drop the section together with the header.
      ReadAULength(header(), headerLength, &partLength);
      known = true;
      headerLength += 4;
    }
  } else {
    if (ReadContentType(header(), headerLength, &code) == S_OK) contentCode_ = code;
    switch (contentCode_) {
      case PartContentText:  // up to the boundary
        break;
      case PartContentJpeg:
      case PartContentMulaw:
      case PartContentG726_32:
      case PartContentG726_24:
        hr = ReadContentLength(header(), headerLength, &partLength);
        if (hr == kBadContentLength) throw PartStop::WithResult(hr);
        // Also decides the sample size for audio: a length of 160 gives 160, and a length of 0
        // gives 1, which keeps sampleSize_ positive.
        known = hr == S_OK;
        // An audio part without a length is read up to its boundary, expected at 30 ms of mu-law.
        if (contentCode_ != PartContentJpeg) sampleSize_ = known ? static_cast<LONG>(std::max<ULONG>(partLength, 1)) : 240;
        break;
      case PartContentAac:
        EnsureAfterHeader(headerLength + 4);
        ReadAULength(header(), headerLength, &partLength);
        known = true;
        headerLength += 4;
        break;
      default:
        SONVEL_LOG_INFO(kGetTag, "unknown content type.");
        SkipPart(headerLength);
        *skipped = true;
        return;
    }
    // Comes after the switch so that ReadFormat works with the sample size just taken from this
    // part.
    if (!formatTaken_) ReadFormat(header(), headerLength);
  }
  // The header is consumed only now, since the parsing above reads it from the unread bytes.
  buffer.Advance(headerLength);
  if (known) {
    reader_.FillPartByLength(partLength, part, "fill buffer w/ len");
  } else {
    FillPartByBoundary(part);
  }
}

HRESULT HTTPMultipartClient::GetSample(BYTE** part, ULONG* length) {
  if (!part || !length) return E_POINTER;
  *part = nullptr;
  *length = 0;
  if (boundary_.empty()) {
    SONVEL_LOG_ERROR(kGetTag, "no boundary defined");
    return E_INVALIDARG;
  }
  return reader_.TakePart(&sampleSize_, part, length, kGetTag, "abort, eos", [this](PartBuffer& buffer) {
    bool skipped = false;
    ReadPart(buffer, &skipped);
    // False tells TakePart that the part was skipped and there is nothing to hand out.
    return !skipped;
  });
}

HRESULT HTTPMultipartClient::SetProperty(const wchar_t* name, VARIANT value) {
  const char* tag = "set prop";
  std::string key = PropertyName(name);
  if (key == "sample_size") {
    return ParsePositiveInt(value, "parsing sample size", "sample size <= 0", "fail sample size", false, &sampleSize_);
  }
  if (key == "boundary") {
    std::wstring text;
    HRESULT hr = VariantToText(value, tag, "fail boundary, not a string, e=%s", &text);
    // Stored as given: unlike ReadBoundary, this adds no leading "--". A boundary named by the
    // response of a later OpenURL replaces it.
    if (SUCCEEDED(hr)) boundary_ = Narrow(text);
    return hr;
  }
  if (key == "first_text_in_part") return VariantToText(value, tag, "fail first text, not a string, e=%s", &firstTextInPart_);
  return reader_.Client().SetProperty(name, value);
}

HRESULT HTTPMultipartClient::GetProperty(const wchar_t* name, VARIANT* value) {
  if (!value) return E_POINTER;
  std::string key = PropertyName(name);
  if (key == "sample_size") return IntToVariant(sampleSize_, value), S_OK;
  if (key == "boundary") return TextToVariant(Widen(boundary_), value);
  if (key == "first_text_in_part") return TextToVariant(firstTextInPart_, value);
  return reader_.Client().GetProperty(name, value);
}

HTTPMultipartHandler::~HTTPMultipartHandler() { Stop(); }

bool HTTPMultipartHandler::Start(const std::wstring& url, IPartHandler* receiver, std::string* title,
                                 const std::wstring* referrer, std::shared_ptr<void> keepReceiverAlive) {
  return thread_.Start(client_, receiver, std::move(keepReceiverAlive), url, title, referrer, "multipart start",
                       MultipartThread);
}

bool HTTPMultipartHandler::Stop() {
  // Closing comes first so that a pending read can end; otherwise the wait could run to its full
  // bound.
  client_->Close();
  thread_.WaitForStop();
  return true;
}
