// Reports without a listener become real message boxes (this program runs under a virtual X display):
// found by caption, read and dismissed the way a user would.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "AudioStatus.h"
#include "EventBroker.h"
#include "MessageTable.h"
#include "RaiseReport.h"

namespace {

struct BoxSearch {
  std::wstring caption;
  std::vector<HWND> found;
};

// EnumWindows visits the top-level windows of other processes too, hence the process check. #32770
// is the system's dialog class, which message boxes use. Returning TRUE keeps the enumeration
// going, so several boxes with the same caption are all collected.
BOOL CALLBACK CollectBox(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<BoxSearch*>(param);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  wchar_t className[16] = {0}, caption[512] = {0};
  GetClassNameW(window, className, 16);
  GetWindowTextW(window, caption, 512);
  if (process == GetCurrentProcessId() && wcscmp(className, L"#32770") == 0 && IsWindowVisible(window) &&
      search->caption == caption)
    search->found.push_back(window);
  return TRUE;
}

std::vector<HWND> FindBoxes(const std::wstring& caption) {
  BoxSearch search{caption, {}};
  EnumWindows(CollectBox, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Waits up to 10 s for at least that many boxes under the caption.
std::vector<HWND> WaitForBoxes(const std::wstring& caption, size_t count) {
  // On a timeout the result of the last search is returned, possibly with too few boxes, so
  // callers must check the size before indexing.
  std::vector<HWND> boxes;
  for (int i = 0; i < 200; ++i) {
    boxes = FindBoxes(caption);
    if (boxes.size() >= count) break;
    Sleep(50);
  }
  return boxes;
}

std::wstring BoxText(HWND box) {
  wchar_t text[2048] = {0};
  // A message box keeps its text in a static control with the id 0xFFFF.
  GetDlgItemTextW(box, 0xFFFF, text, 2048);
  return text;
}

bool Dismiss(HWND box) {
  // Acts like a click on OK. The box belongs to another thread and its window may outlive the
  // message briefly, so its disappearance is polled for up to 10 s.
  SendMessageW(box, WM_COMMAND, IDOK, 0);
  for (int i = 0; i < 200 && IsWindow(box); ++i) Sleep(50);
  return !IsWindow(box);
}

// Lives on the test's stack: the reference counts are constants and Release deletes nothing, so
// the test must unregister it before it goes out of scope.
class Listener : public IZkEventListener {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE OnReport(LONG code, BSTR) override {
    codes.push_back(code);
    return S_OK;
  }
  std::vector<LONG> codes;
};

class Popups : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(GetEnvironmentVariableW(L"DISPLAY", nullptr, 0), 0u) << "needs an X display";
    rc_.SetLanguage(1033, nullptr);
  }
  void TearDown() override {
    // Leave no box behind for the next test.
    for (const auto& [language, texts] : Messages())
      for (HWND box : FindBoxes(texts.at(IDS_REPORT_CAPTION))) Dismiss(box);
    // The report of a finished file transmission has an empty caption, which the search by table
    // captions does not cover.
    for (HWND box : FindBoxes(L"")) Dismiss(box);
  }
  static const std::wstring& Text(LANGID language, UINT id) { return Messages().at(language).at(id); }

  // Must stay declared before broker_, which holds a pointer to it: members are built in this
  // order and destroyed in reverse.
  Rc rc_;
  EventBroker broker_{&rc_};
};

TEST_F(Popups, AReportOpensAWarningBoxInTheChosenLanguageWithoutWaitingForTheUser) {
  rc_.SetLanguage(LanguageCodeToLangId(L"JPN"), nullptr);
  RaiseReport(broker_, false, AUDIO_E_CONFIG_CHANGED, 0, 0);  // reporting off: a configuration change still shows
  std::vector<HWND> boxes = WaitForBoxes(Text(1041, IDS_REPORT_CAPTION), 1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(BoxText(boxes[0]), Text(1041, IDS_CONFIG_CHANGED));
  // A box on another thread is what lets RaiseReport return while it is still up.
  EXPECT_NE(GetWindowThreadProcessId(boxes[0], nullptr), GetCurrentThreadId());
  EXPECT_TRUE(GetWindowLongW(boxes[0], GWL_EXSTYLE) & WS_EX_TOPMOST);  // system-modal
  EXPECT_TRUE(Dismiss(boxes[0]));

  RaiseReport(broker_, false, AUDIO_E_STREAM_STOPPED, 0, 0);  // every other report disappears
  // Absence cannot be waited for, so the test allows a fixed time in which a box would have
  // appeared. The first box is already dismissed and cannot be mistaken for a new one.
  Sleep(300);
  EXPECT_TRUE(FindBoxes(Text(1041, IDS_REPORT_CAPTION)).empty());
}

TEST_F(Popups, CaptionsFollowTheReport) {
  // The decoder's message is its own caption; the end of a file transmission has neither.
  RaiseReport(broker_, true, AUDIO_E_DECODER_MISSING, IDS_INSTALL_AAC_DECODER, IDS_INSTALL_AAC_DECODER);
  std::vector<HWND> boxes = WaitForBoxes(Text(1033, IDS_INSTALL_AAC_DECODER), 1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(BoxText(boxes[0]), L"Please install the AAC Audio Decoder!");
  EXPECT_TRUE(Dismiss(boxes[0]));

  RaiseReport(broker_, true, AUDIO_E_FILE_DONE, 0, 0);
  boxes = WaitForBoxes(L"", 1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(BoxText(boxes[0]), L"");
  EXPECT_TRUE(Dismiss(boxes[0]));
}

TEST_F(Popups, TwoQuickReportsOpenTwoBoxesAtOnceEachOnItsOwnThread) {
  RaiseReport(broker_, true, AUDIO_E_STREAM_STOPPED, 0, 0);
  RaiseReport(broker_, true, AUDIO_E_STREAM_STARTED, 0, 0);
  std::vector<HWND> boxes = WaitForBoxes(Text(1033, IDS_REPORT_CAPTION), 2);
  ASSERT_EQ(boxes.size(), 2u);
  // The enumeration order does not tell which report came first, so the texts are compared as a
  // set. Two boxes with the same text would collapse into one element and fail.
  std::set<std::wstring> texts = {BoxText(boxes[0]), BoxText(boxes[1])};
  EXPECT_EQ(texts, (std::set<std::wstring>{Text(1033, IDS_STREAM_STOPPED), Text(1033, IDS_STREAM_STARTED)}));
  EXPECT_NE(GetWindowThreadProcessId(boxes[0], nullptr), GetWindowThreadProcessId(boxes[1], nullptr));
  for (HWND box : boxes) EXPECT_TRUE(Dismiss(box));
}

TEST_F(Popups, AListenerRegisteredWhileABoxIsUpLeavesItOpenAndTakesTheNextReports) {
  RaiseReport(broker_, true, AUDIO_E_CONNECTION_LOST, 0, 0);
  std::vector<HWND> boxes = WaitForBoxes(Text(1033, IDS_REPORT_CAPTION), 1);
  ASSERT_EQ(boxes.size(), 1u);
  Listener listener;
  broker_.SetListener(&listener);
  RaiseReport(broker_, true, AUDIO_E_STREAM_STARTED, 0, 0);
  Sleep(300);
  EXPECT_EQ(listener.codes, std::vector<LONG>{AUDIO_E_STREAM_STARTED});
  // Comparing window handles shows both that the first box is the same window and that the second
  // report opened no other.
  EXPECT_EQ(FindBoxes(Text(1033, IDS_REPORT_CAPTION)), boxes);
  EXPECT_EQ(BoxText(boxes[0]), Text(1033, IDS_CONNECTION_LOST));
  EXPECT_TRUE(Dismiss(boxes[0]));
  // The listener is about to go out of scope, so the broker must let go of it first.
  broker_.SetListener(nullptr);
}

// The host releases the control (and with it the module) while the box is up: the box's thread keeps
// the module loaded until the user dismisses it, then the module goes.
TEST_F(Popups, ThePopupThreadKeepsItsModuleLoadedUntilTheBoxIsDismissed) {
  HMODULE probe = LoadLibraryA(SONVEL_PROBE_DLL_PATH);
  ASSERT_NE(probe, nullptr) << GetLastError();
  using ProbeReport = void (*)(HRESULT, UINT, UINT);
  auto report = reinterpret_cast<ProbeReport>(reinterpret_cast<void*>(GetProcAddress(probe, "ProbeReport")));
  ASSERT_NE(report, nullptr);
  report(AUDIO_E_TRANSMIT_BUSY, IDS_TRANSMIT_BUSY, IDS_REPORT_CAPTION);
  std::vector<HWND> boxes = WaitForBoxes(Text(1033, IDS_REPORT_CAPTION), 1);
  ASSERT_EQ(boxes.size(), 1u);
  // Gives up the reference taken by LoadLibraryA; if the module is still found below, something
  // else is holding it.
  FreeLibrary(probe);
  HMODULE stillLoaded = nullptr;
  // The flag leaves the reference count alone. A lookup that added a reference would itself keep
  // the module loaded, and the wait for unloading below would run out.
  EXPECT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, "report_probe.dll", &stillLoaded));
  EXPECT_EQ(stillLoaded, probe);

  EXPECT_EQ(BoxText(boxes[0]), Text(1033, IDS_TRANSMIT_BUSY));
  EXPECT_TRUE(Dismiss(boxes[0]));
  bool unloaded = false;
  // The window goes before its thread has finished and released the module, so unloading is polled
  // as well, for up to 10 s.
  for (int i = 0; i < 200 && !unloaded; ++i) {
    unloaded = GetModuleHandleA("report_probe.dll") == nullptr;
    if (!unloaded) Sleep(50);
  }
  EXPECT_TRUE(unloaded) << "the box's thread did not let go of its module";
}

}  // namespace
