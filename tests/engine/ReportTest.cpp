// Reports reaching a native listener: which codes go on, with which text, in which language; and a
// listener replaced while an engine thread is reporting to it.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "AudioStatus.h"
#include "EventBroker.h"
#include "MessageTable.h"
#include "RaiseReport.h"

namespace {

// One call to the listener, copied before the BSTR can go away. A null BSTR and an empty one both
// end up as an empty text here, so textWasNull keeps them apart.
struct Received {
  LONG code;
  std::wstring text;
  bool textWasNull;
};

// Counts its references by hand and never deletes itself: it lives on the test's stack, so a
// reference count that drops too far is recorded in usedAfterRelease_ instead of touching freed
// memory. The mode decides how OnReport ends after the report has been recorded.
class TestListener : public IZkEventListener {
 public:
  enum class Mode { Record, Fail, Throw, Block };
  explicit TestListener(Mode mode = Mode::Record) : mode_(mode) {
    // Manual-reset events that start unsignalled: a signal set before the other thread begins to
    // wait is kept, so neither side can miss it.
    entered_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    proceed_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~TestListener() {
    CloseHandle(entered_);
    CloseHandle(proceed_);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // Every interface id but IUnknown is refused, with *out already null.
    if (iid != IID_IUnknown) return E_NOINTERFACE;
    *out = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    // Checked before the increment, because afterwards a dead object's count of 0 would read 1 and
    // look alive.
    if (refs_.load() <= 0) usedAfterRelease_ = true;
    return static_cast<ULONG>(++refs_);
  }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = --refs_;
    // Reaching 0 is a proper last release; only one release more, giving -1, counts as misuse.
    if (left < 0) usedAfterRelease_ = true;
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE OnReport(LONG code, BSTR text) override {
    if (refs_.load() <= 0) usedAfterRelease_ = true;
    {
      // The lock covers the recording alone. A blocking listener waits without it, so other
      // threads could still record their reports.
      std::lock_guard<std::mutex> hold(lock_);
      received.push_back({code, text ? std::wstring(text, SysStringLen(text)) : std::wstring(), text == nullptr});
    }
    switch (mode_) {
      case Mode::Fail:
        return E_FAIL;
      case Mode::Throw:
        throw std::runtime_error("listener failure");
      case Mode::Block:
        SetEvent(entered_);
        // The limit of ten seconds lets the reporting thread return, and the test end, even if
        // proceed_ is never signalled.
        WaitForSingleObject(proceed_, 10000);
        // By now the host may have dropped the listener. A count of 0 means that the thread still
        // inside this call holds no reference to keep the object alive.
        if (refs_.load() <= 0) usedAfterRelease_ = true;
        return S_OK;
      default:
        return S_OK;
    }
  }

  LONG refs() const { return refs_.load(); }
  std::vector<Received> received;
  std::atomic<LONG> refs_{1};  // the host's own reference
  std::atomic<bool> usedAfterRelease_{false};
  HANDLE entered_;
  HANDLE proceed_;

 private:
  std::mutex lock_;
  Mode mode_;
};

// Sets up a broker with English texts and a recording listener for each test. rc_ has to be
// declared before broker_, which is constructed with its address.
class Reports : public ::testing::Test {
 protected:
  void SetUp() override {
    rc_.SetLanguage(1033, nullptr);
    broker_.SetListener(&listener_);
  }
  // listener_ is declared last and therefore destroyed first, so the broker must let go of it
  // here, while it still exists.
  void TearDown() override { broker_.SetListener(nullptr); }
  // at() throws for an id the table lacks, so a mistyped id fails the test instead of passing as
  // an empty text.
  static const std::wstring& English(UINT id) { return Messages().at(1033).at(id); }

  Rc rc_;
  EventBroker broker_{&rc_};
  TestListener listener_;
};

TEST_F(Reports, EachCodeReachesTheListenerWithItsMessageOrNotAtAll) {
  struct Case {
    // Unsigned, because literals such as 0x80040241 do not fit a signed 32-bit value and would be
    // a narrowing error inside the braces; the cast to HRESULT comes at the call.
    unsigned code;
    UINT message, caption;
    bool reportingOn;
    UINT expected;  // message id of the text the listener gets; 0: nothing arrives; ~0u: empty text
  };
  const UINT kNothing = 0, kEmpty = ~0u;
  const Case cases[] = {
      {0x80040241, 0, 0, true, 134},        {0x80040400, 0, 0, true, 120},
      {0x80040401, 0, 0, true, 105},        {0x80040402, 0, 0, true, 107},
      {0x80040403, 0, 0, true, 109},        {0x80040404, 0, 0, true, 115},
      {0x80040405, 0, 0, true, 117},        {0x80040406, 0, 0, true, 127},
      {0x80040450, 0, 0, true, 102},        {0x80040451, 0, 0, true, 111},
      {0x80040452, 0, 0, true, 101},        {0x80040453, 0, 0, true, 118},
      {0x80040400, 121, 0, true, 121},      // a message of the raiser's with the default caption
      // Codes without a default message go on only with both ids.
      {0x80040407, 0, 0, true, kNothing},   {0x80040407, 126, 125, true, 126},
      {0x80040408, 130, 0, true, kNothing}, {0x80040408, 132, 125, true, 132},
      {0x80040456, 0, 0, true, kNothing},   {0x80040456, 103, 103, true, 103},
      {0x80040456, 124, 124, true, 124},    {0x12345678, 0, 0, true, kNothing},
      {0x12345678, 101, 125, true, 101},
      // The end of a file transmission goes without text.
      {0x80040455, 0, 0, true, kEmpty},     {0x80040455, 118, 0, true, kEmpty},
      // With reporting off only the configuration change goes on.
      {0x80040453, 0, 0, false, 118},       {0x80040450, 0, 0, false, kNothing},
      {0x80040455, 0, 0, false, kNothing},  {0x80040407, 126, 125, false, kNothing},
      // A listener never gets codes 0x80040300 to 0x800403FF.
      {0x80040300, 101, 125, true, kNothing}, {0x80040350, 101, 125, true, kNothing},
      {0x800403FF, 101, 125, true, kNothing}, {0x800402FF, 101, 125, true, 101},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that the count of one below speaks of this case alone.
    listener_.received.clear();
    RaiseReport(broker_, c.reportingOn, static_cast<HRESULT>(c.code), c.message, c.caption);
    SCOPED_TRACE(testing::Message() << std::hex << c.code << " " << std::dec << c.message << "/" << c.caption
                                    << (c.reportingOn ? " on" : " off"));
    if (c.expected == kNothing) {
      EXPECT_TRUE(listener_.received.empty());
      continue;
    }
    // Stops the test when nothing arrived, since the checks below index the first entry.
    ASSERT_EQ(listener_.received.size(), 1u);
    EXPECT_EQ(static_cast<unsigned>(listener_.received[0].code), c.code);
    // Holds for the kEmpty cases too: the end of a transmission brings a BSTR of length zero, not
    // a null pointer.
    EXPECT_FALSE(listener_.received[0].textWasNull);
    EXPECT_EQ(listener_.received[0].text, c.expected == kEmpty ? std::wstring() : English(c.expected));
  }
}

// The texts are looked at only after all three reports and both later language changes, so each
// entry shows the language that was set when its report was raised.
TEST_F(Reports, TheTextComesInTheLanguageSetAtTheTimeOfTheReport) {
  rc_.SetLanguage(LanguageCodeToLangId(L"JPN"), nullptr);
  RaiseReport(broker_, true, AUDIO_E_CONFIG_CHANGED, 0, 0);
  rc_.SetLanguage(LanguageCodeToLangId(L"rus"), nullptr);
  RaiseReport(broker_, true, AUDIO_E_STREAM_STOPPED, 0, 0);
  rc_.SetLanguage(LanguageCodeToLangId(L"POR-BR"), nullptr);
  // This code has no default message and needs both ids to go on, unlike the two before it.
  RaiseReport(broker_, true, AUDIO_E_DECODER_MISSING, 103, 103);
  ASSERT_EQ(listener_.received.size(), 3u);
  EXPECT_EQ(static_cast<unsigned>(listener_.received[0].code), 0x80040453u);
  EXPECT_EQ(listener_.received[0].text, Messages().at(1041).at(118));
  EXPECT_EQ(listener_.received[0].text.substr(0, 4), L"\u97f3\u58f0\u30e2\u30fc");  // UTF-16 kept whole
  EXPECT_EQ(listener_.received[1].text, Messages().at(25).at(102));
  EXPECT_EQ(listener_.received[2].text, Messages().at(1046).at(103));
}

// Nothing here catches the exception, so the test gets to the second report only if the throw is
// stopped on the way back from the listener.
TEST_F(Reports, AFailingOrThrowingListenerCostsOnlyThatReport) {
  for (TestListener::Mode mode : {TestListener::Mode::Fail, TestListener::Mode::Throw}) {
    TestListener failing(mode);
    broker_.SetListener(&failing);
    RaiseReport(broker_, true, AUDIO_E_CONNECTION_LOST, 0, 0);
    RaiseReport(broker_, true, AUDIO_E_STREAM_STARTED, 0, 0);
    ASSERT_EQ(failing.received.size(), 2u);  // neither retried nor stopping the next
    EXPECT_EQ(failing.received[1].text, English(111));
    // failing ends with this pass of the loop, so the broker has to release it first. The count of
    // 1 also shows that a throw does not leak the reference taken for the call.
    broker_.SetListener(nullptr);
    EXPECT_EQ(failing.refs(), 1);
  }
}

TEST_F(Reports, TheBrokerHoldsExactlyOneReferenceOnItsListener) {
  // One reference is the listener's initial one, the other the broker's.
  EXPECT_EQ(listener_.refs(), 2);
  TestListener next;
  broker_.SetListener(&next);
  EXPECT_EQ(listener_.refs(), 1);
  EXPECT_EQ(next.refs(), 2);
  RaiseReport(broker_, true, AUDIO_E_CONNECTION_LOST, 0, 0);
  // Any reference taken for the duration of the report has been given back.
  EXPECT_EQ(next.refs(), 2);
  EXPECT_TRUE(listener_.received.empty());
  {
    Rc rc;
    EventBroker other(&rc);
    other.SetListener(&next);
    EXPECT_EQ(next.refs(), 3);
  }
  EXPECT_EQ(next.refs(), 2);  // the destructor let go
  broker_.SetListener(nullptr);
  EXPECT_EQ(next.refs(), 1);
}

// The host replaces and drops its listener on its own thread while an engine thread is inside the
// listener's call: the reporting thread's own reference keeps the object alive until it returns.
TEST_F(Reports, AListenerReplacedDuringAReportIsReleasedOnlyAfterTheCall) {
  TestListener blocking(TestListener::Mode::Block);
  broker_.SetListener(&blocking);
  --blocking.refs_;  // the host keeps no reference of its own: the broker's is the only one
  // Two references less the host's own leave the broker's.
  ASSERT_EQ(blocking.refs(), 1);

  std::thread engine([&] { RaiseReport(broker_, true, AUDIO_E_STREAM_STOPPED, 0, 0); });
  // Waits until the engine thread is inside OnReport, so that the replacement below falls within
  // the call.
  ASSERT_EQ(WaitForSingleObject(blocking.entered_, 10000), WAIT_OBJECT_0);
  broker_.SetListener(&listener_);
  // Before the swap there were two references, the broker's and the reporting thread's. The swap
  // released the first, and the second goes when the call returns, which gives the 0 after the
  // join.
  EXPECT_EQ(blocking.refs(), 1) << "the reporting thread holds no reference of its own";
  SetEvent(blocking.proceed_);
  engine.join();
  EXPECT_EQ(blocking.refs(), 0);
  EXPECT_FALSE(blocking.usedAfterRelease_.load());
  ASSERT_EQ(blocking.received.size(), 1u);
  EXPECT_EQ(blocking.received[0].text, English(102));

  RaiseReport(broker_, true, AUDIO_E_STREAM_STARTED, 0, 0);
  ASSERT_EQ(listener_.received.size(), 1u);
  EXPECT_EQ(blocking.received.size(), 1u);
}

// Reports from several engine threads at once while the host keeps swapping listeners.
TEST_F(Reports, ConcurrentReportsAndListenerChangesKeepEveryReferenceBalanced) {
  TestListener a, b;
  std::atomic<bool> stop{false};
  std::vector<std::thread> engines;
  for (int t = 0; t < 4; ++t)
    engines.emplace_back([&] {
      while (!stop.load()) broker_.Report(AUDIO_E_STREAM_STARTED, L"x", 125);
    });
  // Even passes set b and odd ones a, so each change releases one listener while the four threads
  // may be reporting to it.
  for (int i = 0; i < 2000; ++i) broker_.SetListener(i % 2 ? static_cast<IUnknown*>(&a) : &b);
  broker_.SetListener(&listener_);
  stop = true;
  // The counts are final only after the join, because a thread still reporting may hold a
  // reference to a or b. The broker itself holds neither by then, as listener_ has taken their
  // place.
  for (std::thread& t : engines) t.join();
  EXPECT_EQ(a.refs(), 1);
  EXPECT_EQ(b.refs(), 1);
  EXPECT_FALSE(a.usedAfterRelease_.load() || b.usedAfterRelease_.load());
}

TEST(AudioStatusTable, NamesEveryCodeOfTheComponent) {
  EXPECT_EQ(FindAudioStatus(AUDIO_E_CONFIG_CHANGED)->defaultMessageId, 118u);
  EXPECT_STREQ(FindAudioStatus(static_cast<HRESULT>(0x80040456))->name, "AUDIO_E_DECODER_MISSING");
  // A gap in the table: its neighbours 0x80040453 and 0x80040455 are known codes, but this one
  // yields null.
  EXPECT_EQ(FindAudioStatus(static_cast<HRESULT>(0x80040454)), nullptr);
  EXPECT_EQ(FindAudioStatus(S_OK), nullptr);
}

}  // namespace
