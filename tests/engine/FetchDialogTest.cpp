// The host's Popups bits as a user sees them while the configuration is fetched (this program runs
// under a virtual X display): bit 0 lets the server's login dialog up, bit 3 keeps the untrusted-
// certificate alert down.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CameraServer.h"
#include "engine/AudioDataHandler.h"
#include "engine/AudioStatus.h"

namespace {

// Its password differs from the one the test's route asks for, so the login is refused. `codes`
// has no lock: the test reads it only after joining the fetch thread.
class Owner : public AudioEngineOwner {
 public:
  void NotifyError(HRESULT code, UINT, UINT) override { codes.push_back(code); }
  // The comma operator stores the value first and then returns S_OK; the getters below do the
  // same.
  HRESULT STDMETHODCALLTYPE get_NetworkTimeout(LONG* value) override { return *value = 5000, S_OK; }
  HRESULT STDMETHODCALLTYPE get_Username(BSTR* value) override { return *value = SysAllocString(L"viewer"), S_OK; }
  HRESULT STDMETHODCALLTYPE put_Username(BSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Password(BSTR* value) override { return *value = SysAllocString(L"wrong"), S_OK; }
  HRESULT STDMETHODCALLTYPE put_Password(BSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Popups(LONG* value) override { return *value = popups, S_OK; }
  LONG popups = 0;
  std::vector<HRESULT> codes;
};

// Keeps visible windows of this process whose class is #32770, the system's dialog class. Other
// programs' dialogs on the same display must not count.
BOOL CALLBACK CollectDialog(HWND window, LPARAM param) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  wchar_t className[16] = {0};
  GetClassNameW(window, className, 16);
  if (process == GetCurrentProcessId() && wcscmp(className, L"#32770") == 0 && IsWindowVisible(window))
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
  // TRUE keeps the enumeration going, so several dialogs can be found in one pass.
  return TRUE;
}

std::vector<HWND> Dialogs() {
  std::vector<HWND> found;
  EnumWindows(CollectDialog, reinterpret_cast<LPARAM>(&found));
  return found;
}

class FetchDialogTest : public CameraServerTest {};

TEST_F(FetchDialogTest, PopupsBitsChooseWhichDialogsTheFetchShows) {
  ASSERT_GT(GetEnvironmentVariableW(L"DISPLAY", nullptr, 0), 0u) << "needs an X display";
  const ServerAuth login{"basic", "viewer", "s3cret"};
  // `popups` is a bit mask: 1 is bit 0, 8 is bit 3, and 9 sets both, which allows the login dialog
  // but keeps the certificate alert down.
  struct Case {
    const char* name;
    LONG popups;
    bool secure;  // else a login the owner's password does not pass
    bool dialog;
  } cases[] = {
      {"login refused, dialog allowed", 1, false, true},
      {"login refused, dialog not allowed", 8, false, false},
      {"untrusted certificate, alert shown", 1, true, true},
      {"untrusted certificate, alert suppressed", 9, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_->Reset());
    ASSERT_TRUE(server_->Route("/config", {ConfigList({"root.Audio.DuplexMode=half"})}, c.secure ? nullptr : &login));
    // Declared before the engine's handle, so it is destroyed after it.
    Owner owner;
    owner.popups = c.popups;
    AudioEngineHandle handle = AudioDataHandler::Create();
    AudioDataHandler& engine = *handle;
    engine.SetOwner(&owner);
    engine.SetConfigURL(c.secure ? server_->SecureUrl("/config") : server_->Url("/config"));
    HRESULT fetched = S_OK;
    std::atomic<bool> done{false};
    // The fetch needs its own thread because a modal dialog holds it up until this thread closes
    // the dialog.
    std::thread fetch([&] {
      fetched = engine.GetServerConfig(true);
      done = true;
    });
    bool shown = false;
    // Looks for dialogs for about 5 seconds (100 rounds of 50 ms), or until the fetch is done.
    for (int i = 0; i < 100 && !done; ++i) {
      for (HWND dialog : Dialogs()) {
        shown = true;
        // Posted, not sent, so this thread never waits for the dialog's. A dialog still up in the
        // next round is cancelled again.
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
      }
      Sleep(50);
    }
    // `fetched` and `owner.codes` are plain data and may be read only from here on.
    fetch.join();
    EXPECT_EQ(shown, c.dialog);
    EXPECT_EQ(fetched, E_FAIL);
    // The comparison is with a one-element list, so a second report of the same failure would fail
    // the case too.
    EXPECT_EQ(owner.codes, std::vector<HRESULT>{c.secure ? AUDIO_E_UNTRUSTED_CERTIFICATE : AUDIO_E_CONNECTION_LOST});
  }
}

}  // namespace
