// A receiver for both part readers that records what reaches it.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "net/HTTPMultipartClient.h"
#include "net/HTTPSinglepartClient.h"

struct Announcement {
  LONG code, rate, bits, sampleSize;
  bool operator==(const Announcement& o) const {
    return code == o.code && rate == o.rate && bits == o.bits && sampleSize == o.sampleSize;
  }
};

inline std::ostream& operator<<(std::ostream& os, const Announcement& a) {
  return os << "{" << a.code << ", " << a.rate << ", " << a.bits << ", " << a.sampleSize << "}";
}

class RecordingReceiver : public IPartHandler, public ISinglePartHandler {
 public:
  RecordingReceiver() : ended_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~RecordingReceiver() override { CloseHandle(ended_); }

  // Setup (format) answers these results in turn, then S_OK.
  std::vector<HRESULT> formatAnswers;
  std::vector<HRESULT> textAnswers;

  void OnPart(BYTE* data, const ULONG* length) override { Record(data, *length, false); }
  void OnPart(BYTE* data, const ULONG* length, BOOL end) override { Record(data, *length, end != FALSE); }
  HRESULT Setup(const LONG* code, const LONG* rate, const LONG* bits, const LONG* size) override {
    std::lock_guard<std::mutex> hold(lock_);
    announcements_.push_back({*code, *rate, *bits, *size});
    return Next(&formatAnswers);
  }
  HRESULT Setup(const std::string& text) override {
    std::lock_guard<std::mutex> hold(lock_);
    texts_.push_back(text);
    return Next(&textAnswers);
  }

  // Waits (bounded) for the first empty part.
  bool WaitForEnd(DWORD ms) { return WaitForSingleObject(ended_, ms) == WAIT_OBJECT_0; }

  // Waits (bounded) until at least `count` parts, empty ones included, have arrived.
  bool WaitForParts(size_t count, DWORD ms) {
    for (DWORD waited = 0;; waited += 10) {
      if (Parts().size() >= count) return true;
      if (waited >= ms) return false;
      Sleep(10);
    }
  }

  std::vector<std::string> Parts() {
    std::lock_guard<std::mutex> hold(lock_);
    return parts_;
  }
  std::vector<bool> EndFlags() {
    std::lock_guard<std::mutex> hold(lock_);
    return endFlags_;
  }
  std::vector<Announcement> Announcements() {
    std::lock_guard<std::mutex> hold(lock_);
    return announcements_;
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> hold(lock_);
    return texts_;
  }

 private:
  void Record(BYTE* data, ULONG length, bool end) {
    std::lock_guard<std::mutex> hold(lock_);
    parts_.push_back(data ? std::string(reinterpret_cast<char*>(data), length) : std::string());
    endFlags_.push_back(end);
    if (!data) SetEvent(ended_);
  }
  static HRESULT Next(std::vector<HRESULT>* answers) {
    if (answers->empty()) return S_OK;
    HRESULT hr = answers->front();
    answers->erase(answers->begin());
    return hr;
  }

  std::mutex lock_;
  HANDLE ended_;
  std::vector<std::string> parts_;
  std::vector<bool> endFlags_;
  std::vector<Announcement> announcements_;
  std::vector<std::string> texts_;
};

// Holds the delivery thread inside one call into the receiver until the test lets it go, as a
// listener that waits for the host's thread would: the call that ends the stream, or the first
// part's. The hold gives up after 10 s, so that a test of a wait that should have been bounded
// fails rather than hangs.
class HoldingReceiver : public RecordingReceiver {
 public:
  enum class At { End, FirstPart };
  explicit HoldingReceiver(At at = At::End)
      : at_(at),
        entered_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~HoldingReceiver() override {
    CloseHandle(entered_);
    CloseHandle(release_);
  }
  void OnPart(BYTE* data, const ULONG* length) override {
    RecordingReceiver::OnPart(data, length);
    Hold(data);
  }
  void OnPart(BYTE* data, const ULONG* length, BOOL end) override {
    RecordingReceiver::OnPart(data, length, end);
    Hold(data);
  }
  bool WaitEntered(DWORD ms) { return WaitForSingleObject(entered_, ms) == WAIT_OBJECT_0; }
  void Release() { SetEvent(release_); }

 private:
  void Hold(const BYTE* data) {
    if ((data != nullptr) != (at_ == At::FirstPart) || held_.exchange(true)) return;
    SetEvent(entered_);
    WaitForSingleObject(release_, 10000);
  }

  const At at_;
  std::atomic<bool> held_{false};
  HANDLE entered_;
  HANDLE release_;
};
