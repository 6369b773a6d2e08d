// What the engine tests share: an owner that records the engine's reports, the registered decoder,
// the wave-out file the ALSA file device writes, test signals and the codec's own decode of them.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "CameraServer.h"
#include "codec/Codec.h"
#include "diag/Text.h"
#include "engine/AudioDataHandler.h"

struct Report {
  HRESULT code;
  UINT messageId;
  UINT captionId;
};

// Stands in for the control: the host's settings, and every report the engine raises.
class TestOwner : public AudioEngineOwner {
 public:
  void NotifyError(HRESULT code, UINT messageId, UINT captionId) override {
    std::lock_guard<std::mutex> hold(lock_);
    reports_.push_back({code, messageId, captionId});
    if (closed_) ++callsAfterClose_;
  }
  HRESULT STDMETHODCALLTYPE get_NetworkTimeout(LONG* value) override {
    *value = timeout;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Username(BSTR* value) override { return Get(user, value); }
  HRESULT STDMETHODCALLTYPE put_Username(BSTR value) override { return Put(&user, value); }
  HRESULT STDMETHODCALLTYPE get_Password(BSTR* value) override { return Get(password, value); }
  HRESULT STDMETHODCALLTYPE put_Password(BSTR value) override { return Put(&password, value); }
  HRESULT STDMETHODCALLTYPE get_Popups(LONG* value) override {
    *value = popups;
    return S_OK;
  }

  std::vector<HRESULT> Codes() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<HRESULT> codes;
    for (const Report& r : reports_) codes.push_back(r.code);
    return codes;
  }
  std::vector<Report> Reports() {
    std::lock_guard<std::mutex> hold(lock_);
    return reports_;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    reports_.clear();
  }
  // From here on every report counts as a call into a destroyed engine's owner.
  void MarkClosed() {
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
  }
  int CallsAfterClose() {
    std::lock_guard<std::mutex> hold(lock_);
    return callsAfterClose_;
  }

  LONG timeout = 5000;
  LONG popups = 0;  // no dialogs in tests
  std::wstring user;
  std::wstring password;

 private:
  HRESULT Get(const std::wstring& text, BSTR* value) {
    std::lock_guard<std::mutex> hold(lock_);
    *value = SysAllocString(text.c_str());
    return S_OK;
  }
  HRESULT Put(std::wstring* text, BSTR value) {
    std::lock_guard<std::mutex> hold(lock_);
    *text = value ? value : L"";
    return S_OK;
  }

  std::mutex lock_;
  std::vector<Report> reports_;
  bool closed_ = false;
  int callsAfterClose_ = 0;
};

// Polls `done` every 10 ms for at most `ms`.
template <class F>
bool WaitFor(F done, int ms) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (done()) return true;
    Sleep(10);
  }
  return done();
}

// 16-bit mono samples of a rising tone, recognisable by ear and by eye.
inline std::vector<int16_t> Sweep(size_t samples) {
  std::vector<int16_t> pcm(samples);
  double phase = 0;
  for (size_t i = 0; i < samples; ++i) {
    const double hz = 300.0 + 2500.0 * static_cast<double>(i) / static_cast<double>(samples);
    phase += 2 * 3.14159265358979323846 * hz / 8000.0;
    pcm[i] = static_cast<int16_t>(12000 * std::sin(phase));
  }
  return pcm;
}

// The codec's own encoding of `pcm`, cut into parts of `partBytes`.
std::vector<std::string> EncodeParts(uint32_t codec, const std::vector<int16_t>& pcm, size_t partBytes);
// The codec's own decoding of the parts in turn by one coder, part by part.
std::vector<std::string> ReferenceDecodeParts(uint32_t codec, const std::vector<std::string>& parts);
std::string ReferenceDecode(uint32_t codec, const std::vector<std::string>& parts);

// Checks that `played` is the decoded parts in order, each once or, as the jitter buffer repeats a
// part while its queue is short, twice in a row; `repeats` is the number of parts played twice
// (-1: not checked).
::testing::AssertionResult PlayedInOrder(const std::string& played, const std::vector<std::string>& decoded,
                                         long repeats = -1);

// The file the ALSA file device of these tests plays into.
std::string ReadPlayback();
// What was played, without the silence the device pads its last period with.
std::string PlayedAudio();

// One suite-wide camera server, the decoder registered, COM on the test thread.
class EngineTest : public CameraServerTest {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  // The engine of a test, owned by `owner_`.
  AudioEngineHandle NewEngine();
  // Serves `config` at /config and points the engine at it and at /audio.
  void ServeConfig(AudioDataHandler& engine, const std::vector<std::string>& config,
                   const std::string& configQuery = "");
  // Waits until every written block has finished and the stream has ended.
  bool WaitPlayed(AudioDataHandler& engine, LONG blocks, int ms = 15000);

  TestOwner owner_;
};
