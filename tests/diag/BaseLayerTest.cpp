// The base layer: module threads (pinning, exit codes, exceptions, bounded joins), system error
// texts and the string conversions.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "diag/Lock.h"
#include "diag/SystemError.h"
#include "diag/Text.h"
#include "diag/Thread.h"

namespace {

// Bare file name, for asking the loader whether the module is still mapped. Loading goes through
// the full path instead.
constexpr char kProbeName[] = "diag_thread_probe.dll";

TEST(ModuleThread, KeepsItsModuleLoadedUntilItEnds) {
  HMODULE probe = LoadLibraryA(SONVEL_THREAD_PROBE_PATH);
  ASSERT_NE(probe, nullptr);
  using Start = HANDLE (*)(HANDLE);
  auto start = reinterpret_cast<Start>(reinterpret_cast<void*>(GetProcAddress(probe, "ProbeStartThread")));
  ASSERT_NE(start, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = start(release);
  ASSERT_NE(thread, nullptr);

  // The test's own reference goes; the running thread's keeps the code in place.
  FreeLibrary(probe);
  HMODULE stillLoaded = nullptr;
  // The flag keeps this query from adding a reference. An extra one would hold the module loaded
  // and make the last check of the test fail.
  EXPECT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, kProbeName, &stillLoaded));
  EXPECT_EQ(stillLoaded, probe);

  SetEvent(release);
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(thread);
  CloseHandle(release);
  HMODULE gone = nullptr;
  // No polling here: once the thread handle is signalled, the module must already be unloaded.
  EXPECT_FALSE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, kProbeName, &gone))
      << "the thread's reference must go with it";
}

// The order matters: the code is final only after the wait, and JoinThread closes and clears the
// handle, so the code is read before it. The thread has ended by then, so a zero timeout is
// enough.
DWORD ExitCodeOf(ThreadStart& start) {
  EXPECT_EQ(WaitForSingleObject(start.handle, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(start.handle, &code));
  EXPECT_TRUE(JoinThread(&start.handle, 0));
  return code;
}

TEST(ModuleThread, ExitCodeIsTheBodysResultAndAnExceptionEndsOnlyTheThread) {
  ThreadStart returns = StartModuleThread([] { return DWORD{42}; }, THREAD_PRIORITY_ABOVE_NORMAL);
  ASSERT_TRUE(returns) << returns.error;
  EXPECT_NE(returns.id, 0u);
  EXPECT_EQ(ExitCodeOf(returns), 42u);

  // The return type is spelled out because a body that only throws would deduce void.
  ThreadStart throws = StartModuleThread([]() -> DWORD { throw std::runtime_error("body failed"); });
  ASSERT_TRUE(throws);
  EXPECT_EQ(ExitCodeOf(throws), 1u);
}

TEST(ModuleThread, JoinThatTimesOutLeavesTheThreadOwningWhatItUses) {
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The body's captures live with the thread, not with the caller that stopped waiting.
  auto text = std::make_shared<std::string>("still mine");
  std::weak_ptr<std::string> watch = text;
  std::atomic<bool> sawText{false};
  // sawText is captured by reference, so the test has to outlast the body's write to it. The wait
  // on finished below ensures that, as the body signals it after the write.
  ThreadStart start = StartModuleThread([text, release, finished, &sawText] {
    WaitForSingleObject(release, 10000);
    sawText = *text == "still mine";
    SetEvent(finished);
    return DWORD{0};
  });
  // Leaves the body's copy as the sole owner, so watch tells whether the body still exists.
  text.reset();
  ASSERT_TRUE(start);
  EXPECT_FALSE(JoinThread(&start.handle, 50));
  EXPECT_EQ(start.handle, nullptr) << "the handle is closed and cleared even when the wait gave up";
  EXPECT_FALSE(watch.expired());

  SetEvent(release);
  ASSERT_EQ(WaitForSingleObject(finished, 10000), WAIT_OBJECT_0);
  // finished is set inside the body, before its captures are destroyed, and the handle is already
  // closed, so the release is polled for, up to 200 * 10 ms = 2 s.
  for (int i = 0; i < 200 && !watch.expired(); ++i) Sleep(10);
  EXPECT_TRUE(sawText);
  EXPECT_TRUE(watch.expired()) << "the thread frees its body when it ends";
  EXPECT_TRUE(JoinThread(&start.handle, 0)) << "nothing left to join";
  CloseHandle(release);
  CloseHandle(finished);
}

TEST(ScopedLockTest, HoldsTheLockForItsScope) {
  CriticalSection lock;
  std::atomic<bool> entered{false};
  ThreadStart other;
  {
    Locked hold(lock);
    other = StartModuleThread([&] {
      Locked inner(lock);
      entered = true;
      return DWORD{0};
    });
    ASSERT_TRUE(other);
    // Gives the other thread time to reach the lock. If it starts late, the check below still
    // passes, so a slow machine causes no false failure.
    Sleep(50);
    EXPECT_FALSE(entered) << "the other thread must wait for the scope to end";
  }
  // Joined only after the scope has ended; inside it the thread would still be blocked on the lock
  // and the join would time out.
  EXPECT_TRUE(JoinThread(&other.handle, 10000));
  EXPECT_TRUE(entered);
}

TEST(SystemErrorTextTest, KnownCodeGivesTheSystemsTextAndUnknownOneTheNumber) {
  const std::optional<std::string> known = SystemMessage(ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(known.has_value());
  EXPECT_FALSE(known->empty());
  // Windows message texts usually end in a line break, which must be trimmed.
  EXPECT_NE(known->back(), '\n');
  EXPECT_NE(known->back(), '\r');
  EXPECT_EQ(SystemErrorText(ERROR_FILE_NOT_FOUND), *known);

  constexpr DWORD kUnknown = 0x2BADC0DE;
  EXPECT_FALSE(SystemMessage(kUnknown).has_value());
  EXPECT_EQ(SystemErrorText(kUnknown), "0x2badc0de");
}

TEST(TextTest, NarrowAndWidenRoundTrip) {
  // The explicit length 3 keeps the embedded null; a conversion stopping at the first null would
  // return one character.
  for (const std::wstring& text : {std::wstring(), std::wstring(L"http://127.0.0.1:8080/axis-cgi/audio?x=1"),
                                   std::wstring(L"a\0b", 3)}) {
    EXPECT_EQ(Widen(Narrow(text)), text);
    // These texts are all ASCII, one byte per character, so a counted terminator would show as a
    // size one too large.
    EXPECT_EQ(Narrow(text).size(), text.size());
  }
  EXPECT_EQ(Narrow(L"user:pass"), "user:pass");
  EXPECT_EQ(Widen("user:pass"), L"user:pass");
}

}  // namespace
