// A host whose listener hands every report to its own thread and waits for the answer, as a host
// that forwards reports to its window with SendMessage does. Reports reach the listener on the
// thread that raised them (delivery, capture, file transmission), while the host's thread makes its
// own calls: directly, or from the window procedure that answers the report. Neither may wait for
// the other. The listener here gives up long after every bound, so a call that waits for it fails
// on its bound instead of holding up the run.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "AacTestSupport.h"
#include "EngineTestSupport.h"
#include "Sonvel.h"
#include "TestAllocator.h"
#include "TransmitTestSupport.h"
#include "engine/AudioStatus.h"
#include "engine/EngineLock.h"
#include "engine/EventListener.h"

namespace {

// How long the listener waits for the host's thread: far above every bound below.
constexpr DWORD kGiveUpMs = 10000;
// A host call made while a report waits for the host's thread: no engine lock is held by the
// waiting report, and a close waits at most 500 ms for a writer that is inside one.
constexpr ULONGLONG kCallBoundMs = 1500;
// A call made from the report's own handler: a reader waits at most 2000 ms for its delivery thread.
constexpr ULONGLONG kHandlerBoundMs = 3000;

// The host's thread: a message-only window whose procedure answers every report handed to it.
class HostWindow {
 public:
  HostWindow() {
    static const ATOM registered = [] {
      WNDCLASSW c{};
      c.lpfnWndProc = Procedure;
      c.hInstance = GetModuleHandleW(nullptr);
      c.lpszClassName = kClassName;
      return RegisterClassW(&c);
    }();
    (void)registered;
    window_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                              nullptr);
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~HostWindow() { DestroyWindow(window_); }
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  HWND Handle() const { return window_; }

  // Pumps the host's messages, those sent from other threads among them, until `done` or `ms`.
  bool PumpUntil(const std::function<bool()>& done, DWORD ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    for (;;) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      if (done()) return true;
      const ULONGLONG now = GetTickCount64();
      if (now >= end) return false;
      MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(std::min<ULONGLONG>(end - now, 20)), QS_ALLINPUT,
                                  MWMO_INPUTAVAILABLE);
    }
  }

  // What the procedure does with a report handed to it: the row's call, or nothing.
  std::function<void(HRESULT code)> onReport;

 private:
  static constexpr const wchar_t* kClassName = L"SonvelHostWaitTest";

  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_APP) return DefWindowProcW(window, message, wParam, lParam);
    auto* self = reinterpret_cast<HostWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr && self->onReport) self->onReport(static_cast<HRESULT>(wParam));
    return 0;
  }

  HWND window_ = nullptr;
};

enum class Handing { kSend, kPost };

// The listener's part, on the reporting thread. The first report of the row's code (and message
// id, when one is named) goes to the host's window: sent and waited for, or posted. Every other
// report goes straight through, so nothing else a row raises waits for the host.
class ReportHandover {
 public:
  ReportHandover() : entered_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~ReportHandover() {
    CloseHandle(entered_);
    if (reporter_ != nullptr) CloseHandle(reporter_);
  }
  ReportHandover(const ReportHandover&) = delete;
  ReportHandover& operator=(const ReportHandover&) = delete;

  void Arm(HWND window, HRESULT code, UINT messageId = 0, Handing how = Handing::kSend) {
    taken_ = true;
    window_ = window;
    code_ = code;
    messageId_ = messageId;
    how_ = how;
    thread_ = 0;
    returned_ = false;
    gaveUp_ = false;
    engineLockHeld_ = false;
    if (reporter_ != nullptr) CloseHandle(reporter_);
    reporter_ = nullptr;
    ResetEvent(entered_);
    taken_ = false;
  }

  // `engineLockHeld`: whether the reporting thread holds one of the engine's locks (known only to a
  // listener in the engine's own module).
  void Hand(HRESULT code, UINT messageId, bool engineLockHeld = false) {
    if (taken_ || code != code_ || (messageId_ != 0 && messageId != messageId_) || taken_.exchange(true)) return;
    thread_ = GetCurrentThreadId();
    reporter_ = OpenThread(SYNCHRONIZE, FALSE, thread_);
    engineLockHeld_ = engineLockHeld;
    SetEvent(entered_);
    if (how_ == Handing::kPost) {
      PostMessageW(window_, WM_APP, static_cast<WPARAM>(code), messageId);
    } else {
      DWORD_PTR answer = 0;
      gaveUp_ = SendMessageTimeoutW(window_, WM_APP, static_cast<WPARAM>(code), messageId, SMTO_NORMAL, kGiveUpMs,
                                    &answer) == 0;
    }
    returned_ = true;
  }

  bool WaitEntered(DWORD ms) const { return WaitForSingleObject(entered_, ms) == WAIT_OBJECT_0; }
  bool Returned() const { return returned_; }
  bool GaveUp() const { return gaveUp_; }
  bool EngineLockHeld() const { return engineLockHeld_; }
  // Whether the thread that raised the handed-over report has ended within `ms`.
  bool ReporterEnded(DWORD ms) const { return reporter_ != nullptr && WaitForSingleObject(reporter_, ms) == WAIT_OBJECT_0; }
  DWORD Thread() const { return thread_; }

 private:
  HANDLE entered_;
  HWND window_ = nullptr;
  std::atomic<HRESULT> code_{S_OK};  // never reported: nothing is handed over before a row arms
  std::atomic<UINT> messageId_{0};
  Handing how_ = Handing::kSend;
  std::atomic<bool> taken_{true};
  std::atomic<DWORD> thread_{0};
  std::atomic<bool> returned_{false};
  std::atomic<bool> gaveUp_{false};
  std::atomic<bool> engineLockHeld_{false};
  HANDLE reporter_ = nullptr;  // set before `entered_`, read after it
};

// The engine-level host: records every report, then hands it over.
class HostOwner : public TestOwner {
 public:
  explicit HostOwner(ReportHandover* handover) : handover_(handover) {}
  void NotifyError(HRESULT code, UINT messageId, UINT captionId) override {
    TestOwner::NotifyError(code, messageId, captionId);
    handover_->Hand(code, messageId, EngineLock::HeldByThisThread());
  }

 private:
  ReportHandover* handover_;
};

// The control-level host: the listener registered through IZkEventNotifier. It lives as long as the
// test, so its counts need not free it.
class HostListener : public IZkEventListener {
 public:
  explicit HostListener(ReportHandover* handover) : handover_(handover) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid != IID_IUnknown) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }
  HRESULT STDMETHODCALLTYPE OnReport(LONG code, BSTR) override {
    handover_->Hand(code, 0);
    return S_OK;
  }

 private:
  ReportHandover* handover_;
  std::atomic<ULONG> references_{1};
};

// A wave-out device that takes every block and never gives one back: its reset leaves them
// playing, so no block can be unprepared. It opens and closes at will.
struct KeepingDevice {
  static inline std::atomic<DWORD> writer{0};  // the thread of the latest write

  static MMRESULT WINAPI Open(HWAVEOUT* device, UINT, const WAVEFORMATEX*, DWORD_PTR, DWORD_PTR, DWORD flags) {
    if ((flags & WAVE_FORMAT_QUERY) == 0) *device = reinterpret_cast<HWAVEOUT>(0x5150);
    return MMSYSERR_NOERROR;
  }
  static MMRESULT WINAPI Prepare(HWAVEOUT, WAVEHDR* header, UINT) {
    header->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
  }
  static MMRESULT WINAPI Write(HWAVEOUT, WAVEHDR* header, UINT) {
    header->dwFlags |= WHDR_INQUEUE;
    writer = GetCurrentThreadId();
    return MMSYSERR_NOERROR;
  }
  static MMRESULT WINAPI Unprepare(HWAVEOUT, WAVEHDR* header, UINT) {
    if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
  }
  static MMRESULT WINAPI Reset(HWAVEOUT) { return MMSYSERR_NOERROR; }
  static MMRESULT WINAPI Close(HWAVEOUT) { return MMSYSERR_NOERROR; }
  static constexpr AudioDataHandler::WaveOutCalls kCalls = {Open, Prepare, Write, Unprepare, Reset, Close};
};

// The stand-in AAC decoder for one test: it is no part of the module's registration, which other
// programs check.
struct AacDecoderRegistered {
  AacDecoderRegistered() { EXPECT_EQ(RegisterAacDecoder(false), 0u); }
  ~AacDecoderRegistered() { EXPECT_EQ(RegisterAacDecoder(true), 0u); }
};

class HostWaitTest : public TransmitTest {
 protected:
  struct HostCall {
    const char* name;
    std::function<void()> call;
  };

  // The armed report has entered the listener, which waits for the host's window. The host's thread
  // makes `calls` without pumping (after pumping when `pumpFirst`: then nothing waits), each timed,
  // and only then pumps, so that the listener gets its answer.
  void CallWhileTheReportWaits(const std::vector<HostCall>& calls, bool pumpFirst) {
    if (!handover_.WaitEntered(10000)) {
      ADD_FAILURE() << "the report was never raised";
      return;
    }
    if (pumpFirst) {
      EXPECT_TRUE(window_.PumpUntil([&] { return handover_.Returned(); }, 5000));
    }
    for (const HostCall& c : calls) {
      const ULONGLONG start = GetTickCount64();
      c.call();
      const ULONGLONG took = GetTickCount64() - start;
      EXPECT_LT(took, kCallBoundMs) << c.name << " took " << took << " ms" << GaveUpNote();
    }
    EXPECT_TRUE(window_.PumpUntil([&] { return handover_.Returned(); }, kGiveUpMs + 2000));
    // Whichever call the host makes, no report may wait for it while holding an engine lock.
    EXPECT_FALSE(handover_.EngineLockHeld()) << "the report reached the listener under an engine lock";
  }

  const char* GaveUpNote() const { return handover_.GaveUp() ? ", until the listener gave up" : ""; }

  // The window procedure makes `call` when the armed report reaches it, while the host's thread
  // pumps; answers how long the call took.
  ULONGLONG CallFromTheReportsHandler(const std::function<void()>& call) {
    std::atomic<bool> called{false};
    ULONGLONG took = 0;
    window_.onReport = [&](HRESULT) {
      if (called) return;
      const ULONGLONG start = GetTickCount64();
      call();
      took = GetTickCount64() - start;
      called = true;
    };
    const bool reached = window_.PumpUntil([&] { return called.load(); }, kGiveUpMs + 10000);
    window_.onReport = nullptr;
    EXPECT_TRUE(reached) << "the report never reached the host's window";
    EXPECT_TRUE(window_.PumpUntil([&] { return handover_.Returned(); }, kGiveUpMs + 2000));
    return took;
  }

  // The control as a host makes it: created through COM, the listener registered, receiving.
  IAudioHandler* NewReceivingControl() {
    IAudioHandler* control = nullptr;
    if (CoCreateInstance(CLSID_AudioHandler, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioHandler,
                         reinterpret_cast<void**>(&control)) != S_OK)
      return nullptr;
    IZkEventNotifier* notifier = nullptr;
    EXPECT_EQ(control->QueryInterface(IID_IZkEventNotifier, reinterpret_cast<void**>(&notifier)), S_OK);
    if (notifier != nullptr) {
      notifier->SetListener(&listener_);
      notifier->Release();
    }
    auto put = [&](HRESULT (STDMETHODCALLTYPE IAudioHandler::*setter)(BSTR), const std::wstring& value) {
      BSTR text = SysAllocString(value.c_str());
      const HRESULT hr = (control->*setter)(text);
      SysFreeString(text);
      return hr;
    };
    control->put_Popups(0);
    put(&IAudioHandler::put_AudioReceiveURL, server_->Url("/audio"));
    EXPECT_TRUE(SUCCEEDED(put(&IAudioHandler::put_AudioConfigURL, server_->Url("/config"))));
    control->SetAudioBufferSize(150);
    EXPECT_EQ(control->AudioReceiveStart(), S_OK);
    return control;
  }

  HostWindow window_;
  ReportHandover handover_;
  HostOwner host_{&handover_};
  HostListener listener_{&handover_};
};

// A writer's report of the POST size limit comes from inside its chunk's write; the host's close,
// the open after it and a second close all return while the listener waits. The close waits for a
// writer inside a report only for a bounded time, and leaves it what it still uses.
TEST_F(HostWaitTest, TransmitCallsReturnWhileAWritersReportWaitsForTheHost) {
  WriteCapture(Sweep(8000 * 60));
  const std::string file = WriteTempFile("held.wav", WavFileBytes(8000, Sweep(240 * 20)));
  std::atomic<DWORD> firstWriter{0};
  for (bool capture : {false, true}) {
    for (bool pumpFirst : {false, true}) {
      SCOPED_TRACE(std::string(capture ? "the capture thread's report" : "the file thread's report") +
                   (pumpFirst ? ", the host pumps first" : ", the host calls at once"));
      ASSERT_TRUE(server_->Reset());
      ASSERT_TRUE(server_->Route("/post", {Reply::Ok("text/plain", "")}));
      host_.Clear();
      // Today's close waits the network time-out and five seconds more for a capture thread.
      host_.timeout = 1000;
      handover_.Arm(window_.Handle(), AUDIO_E_RESTART_TRANSMIT);
      firstWriter = 0;
      auto engine = NewTransmitEngine(kEncoderUlaw);
      engine->SetOwner(&host_);
      // Two chunks fit below the limit; the third passes it.
      engine->SetProxySeam(true, 4000 + 480);
      engine->SetPostObserver([&](LONGLONG, LONGLONG) {
        DWORD none = 0;
        firstWriter.compare_exchange_strong(none, GetCurrentThreadId());
      });
      if (capture) {
        ASSERT_TRUE(engine->OpenTransmitChannel());
      } else {
        ASSERT_EQ(engine->StartTransmitFile(file, 0), S_OK);
      }
      CallWhileTheReportWaits({{"the close", [&] { engine->CloseTransmitChannel(); }},
                               {"the open after it",
                                [&] {
                                  engine->SetProxySeam(false, 2000000);
                                  EXPECT_TRUE(engine->OpenTransmitChannel());
                                }},
                               // The new channel's writer must not wait for the old one's report.
                               {"the new POST's first audio",
                                [&] {
                                  EXPECT_GE(WaitPostBody(server_->Requests().size() - 1, 2400, 1400).size(), 2400u);
                                }},
                               {"the second close", [&] { engine->CloseTransmitChannel(); }}},
                              pumpFirst);
      if (capture)
        EXPECT_EQ(handover_.Thread(), firstWriter.load());
      else
        EXPECT_NE(handover_.Thread(), GetCurrentThreadId());
      engine.reset();
    }
  }
}

// The host lets go of the engine while a writer's report waits for it: the release returns, and the
// writer, which holds the engine, ends on its own once its listener returns.
TEST_F(HostWaitTest, ReleaseReturnsWhileAWritersReportWaitsForTheHost) {
  WriteCapture(Sweep(8000 * 60));
  const std::string file = WriteTempFile("release.wav", WavFileBytes(8000, Sweep(240 * 20)));
  const struct Row {
    const char* name;
    bool capture;
    HRESULT held;
    ULONG postLimit;  // 0: no limit
  } rows[] = {
      {"the file thread's report that the file is done", false, AUDIO_E_FILE_DONE, 0},
      {"the file thread's report from inside a chunk", false, AUDIO_E_RESTART_TRANSMIT, 4000 + 480},
      {"the capture thread's report from inside a block", true, AUDIO_E_RESTART_TRANSMIT, 4000 + 480},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(server_->Reset());
    ASSERT_TRUE(server_->Route("/post", {Reply::Ok("text/plain", "")}));
    host_.Clear();
    handover_.Arm(window_.Handle(), row.held);
    auto engine = NewTransmitEngine(kEncoderUlaw);
    engine->SetOwner(&host_);
    if (row.postLimit != 0) engine->SetProxySeam(true, row.postLimit);
    if (row.capture) {
      ASSERT_TRUE(engine->OpenTransmitChannel());
    } else {
      ASSERT_EQ(engine->StartTransmitFile(file, 0), S_OK);
    }
    CallWhileTheReportWaits({{"the engine's release", [&] { engine.reset(); }}}, false);
  }
}

// A recording of both sides outlives the transmit channel's close. Opened again at 16 kHz, the
// channel captures blocks that the file's 8 kHz header cannot describe, and the capture thread ends
// the recording with a report from inside its block's write; the host's StopRecord returns while
// the listener waits.
TEST_F(HostWaitTest, StopRecordReturnsWhileTheCaptureThreadsRecordingReportWaitsForTheHost) {
  WriteCapture(Sweep(8000 * 60));
  std::atomic<DWORD> writer{0};
  for (bool pumpFirst : {false, true}) {
    SCOPED_TRACE(pumpFirst ? "the host pumps first" : "the host calls at once");
    ASSERT_TRUE(server_->Reset());
    ASSERT_TRUE(server_->Route("/post", {Reply::Ok("text/plain", "")}));
    host_.Clear();
    handover_.Arm(window_.Handle(), AUDIO_E_FILE, IDS_FILE_WRITE_FAILED);
    auto engine = NewTransmitEngine(kEncoderUlaw);
    engine->SetOwner(&host_);
    engine->SetPostObserver([&](LONGLONG, LONGLONG) { writer = GetCurrentThreadId(); });
    ASSERT_TRUE(engine->OpenTransmitChannel());
    ASSERT_EQ(engine->StartRecord(TempPath("held-record.wav"), 3, ""), S_OK);
    WaitPostBody(1, 2400, 10000);
    engine->CloseTransmitChannel();
    ASSERT_EQ(engine->RecordFlags(), 3);
    engine->CurrentConfig().encoderBit = kEncoderUlaw16k;
    ASSERT_TRUE(engine->OpenTransmitChannel());
    CallWhileTheReportWaits({{"StopRecord", [&] { engine->StopRecord(); }}}, pumpFirst);
    // The block after the report goes into the POST as usual, from the same thread.
    EXPECT_TRUE(WaitFor([&] { return writer.load() == handover_.Thread(); }, 3000))
        << "the report came from another thread than the capture thread";
    engine.reset();
  }
}

// A device that keeps its blocks fails the removal of the queue when a decoder set-up on the
// delivery thread reopens the speaker at another rate: a 16 kHz AAC stream fills the queue, then
// the host asks for G.711 and releases the decoder, and the next part sets a G.711 decoder up at
// 8 kHz. Its report comes from inside the removal; the host's SetAudioBufferSize returns while the
// listener waits.
TEST_F(HostWaitTest, BufferSizeReturnsWhileTheDeliveryThreadsDeviceReportWaitsForTheHost) {
  AacDecoderRegistered aac;
  std::vector<std::string> parts;
  for (size_t i = 0; i < 200; ++i) parts.push_back(AuPart(std::string(200, static_cast<char>(i))));
  for (bool pumpFirst : {false, true}) {
    SCOPED_TRACE(pumpFirst ? "the host pumps first" : "the host calls at once");
    ASSERT_TRUE(server_->Reset());
    host_.Clear();
    handover_.Arm(window_.Handle(), AUDIO_E_STREAM_STOPPED);
    auto engine = NewEngine();
    engine->SetOwner(&host_);
    engine->SetWaveOutCalls(KeepingDevice::kCalls);
    engine->SetAudioBufferSize(150);
    ServeConfig(*engine.get(), {"root.AudioSource.A0.AudioEncoding=aac", "root.Audio.A0.HttpMessageType=multipart"});
    ASSERT_TRUE(server_->Route("/audio", {MultipartAudio("audio/mpeg4-generic;config=1408;bitrate=16000", parts, 10)}));
    ASSERT_EQ(engine->Initialize(), S_OK);
    ASSERT_TRUE(engine->OpenReceiveChannel());
    ASSERT_TRUE(WaitFor(
        [&] { return engine->WaveOutFormat().nSamplesPerSec == 16000 && engine->Counters().queued >= 3; }, 10000));
    engine->CurrentConfig().encodingType = kEncodingUlaw;
    engine->FreeDMO();
    CallWhileTheReportWaits({{"SetAudioBufferSize", [&] { engine->SetAudioBufferSize(300); }},
                             {"ProbeWaveOut", [&] { EXPECT_EQ(engine->ProbeWaveOut(), S_OK); }}},
                            pumpFirst);
    EXPECT_EQ(handover_.Thread(), KeepingDevice::writer.load()) << "not raised on the delivery thread";
    engine.reset();
  }
}

// The camera ends the stream and the delivery thread reports the empty final part; the window
// procedure that answers the report stops receiving, starts again, or releases the control, while
// the delivery thread waits for it. Each call returns within the reader's bound, and a new start
// plays its own stream whole. With the report posted (nothing waits) the same calls are the
// control: they show that the host's side is sound.
TEST_F(HostWaitTest, CallsFromTheStreamEndsHandlerReturnWithinTheReadersBound) {
  enum class Call { kStop, kStopAndOpen, kRelease, kReleaseEngine };
  const struct Row {
    const char* name;
    Call call;
    Handing how;
  } rows[] = {
      {"receive stop", Call::kStop, Handing::kSend},
      {"receive stop and a new open", Call::kStopAndOpen, Handing::kSend},
      {"the control's final release", Call::kRelease, Handing::kSend},
      {"the engine's release", Call::kReleaseEngine, Handing::kSend},
      {"receive stop and a new open, the report posted", Call::kStopAndOpen, Handing::kPost},
      {"the control's final release, the report posted", Call::kRelease, Handing::kPost},
  };
  const std::vector<std::string> first = EncodeParts(kCodecUlaw, Sweep(240 * 50), 240);
  std::vector<int16_t> falling = Sweep(240 * 50);
  for (int16_t& sample : falling) sample = static_cast<int16_t>(-sample);
  const std::vector<std::string> second = EncodeParts(kCodecUlaw, falling, 240);
  for (bool multipart : {true, false}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (multipart ? ", multipart" : ", single-part"));
      auto serve = [&](const std::vector<std::string>& parts, int intervalMs) {
        return multipart ? MultipartAudio("audio/basic", parts, intervalMs)
                         : SinglepartAudio("audio/basic", parts, intervalMs);
      };
      ASSERT_TRUE(server_->Reset());
      ASSERT_TRUE(server_->Route("/config", {ConfigList({"root.AudioSource.A0.AudioEncoding=G711",
                                                         multipart ? "root.Audio.A0.HttpMessageType=multipart"
                                                                   : "root.Audio.A0.HttpMessageType=singlepart"})}));
      // The second stream lasts more than a second, long after the first one's thread has gone on.
      ASSERT_TRUE(server_->Route("/audio", {serve(first, 5), serve(second, 20)}));
      host_.Clear();
      handover_.Arm(window_.Handle(), AUDIO_E_STREAM_STARTED, 0, row.how);

      if (row.call == Call::kRelease) {
        IAudioHandler* control = NewReceivingControl();
        ASSERT_NE(control, nullptr);
        ULONG left = 1;
        const ULONGLONG took = CallFromTheReportsHandler([&] { left = control->Release(); });
        EXPECT_LT(took, kHandlerBoundMs) << "the release took " << took << " ms" << GaveUpNote();
        EXPECT_EQ(left, 0u);
        EXPECT_TRUE(handover_.ReporterEnded(3000)) << "the delivery thread did not end after its report";
        continue;
      }
      auto engine = NewEngine();
      engine->SetOwner(&host_);
      engine->SetAudioBufferSize(150);
      engine->SetConfigURL(server_->Url("/config"));
      engine->SetReceiveURL(server_->Url("/audio"));
      ASSERT_EQ(engine->Initialize(), S_OK);
      ASSERT_TRUE(engine->OpenReceiveChannel());
      if (row.call == Call::kReleaseEngine) {
        // Freed memory is overwritten meanwhile: the delivery thread goes on in the engine after its
        // listener returns, and anything freed under it would not survive that.
        test_allocator::PoisonFreedMemory(true);
        const ULONGLONG took = CallFromTheReportsHandler([&] { engine.reset(); });
        EXPECT_LT(took, kHandlerBoundMs) << "the release took " << took << " ms" << GaveUpNote();
        EXPECT_TRUE(handover_.ReporterEnded(3000)) << "the delivery thread did not end after its report";
        test_allocator::PoisonFreedMemory(false);
        continue;
      }
      const ULONGLONG took = CallFromTheReportsHandler([&] {
        engine->ReceiveStop();
        if (row.call == Call::kStopAndOpen) {
          engine->Initialize();
          engine->OpenReceiveChannel();
        }
      });
      EXPECT_LT(took, kHandlerBoundMs) << "the handler's calls took " << took << " ms" << GaveUpNote();
      if (row.call == Call::kStopAndOpen) {
        // The first stream's delivery thread has returned from its report and gone on with what it
        // was doing; the second stream is still the engine's, open and playing.
        Sleep(200);
        EXPECT_TRUE(engine->IsReceiveOpen());
        EXPECT_FALSE(engine->StreamEnded());
        EXPECT_TRUE(engine->DecoderReady());
        // Each stream's parts and its empty final part.
        const LONG parts = static_cast<LONG>(first.size() + second.size() + 2);
        EXPECT_TRUE(WaitFor(
            [&] {
              const AudioDataHandler::ReceiveCounters c = engine->Counters();
              return c.parts >= parts && c.queued == 0 && engine->StreamEnded();
            },
            15000));
        engine->CloseSpeaker();
        EXPECT_TRUE(PlayedInOrder(PlayedAudio(), ReferenceDecodeParts(kCodecUlaw, second)));
      }
      engine.reset();
    }
  }
}

}  // namespace
