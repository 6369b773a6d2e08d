// Reports raised while an engine lock is held go out only once the thread has let go of its last
// engine lock, in the order raised; one raised while earlier ones go out waits behind them.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/EngineLock.h"

namespace {

TEST(EngineLockTest, ReportsWaitForTheLastLockAndKeepTheirOrder) {
  EngineLock outer, inner;
  std::vector<std::string> seen;
  auto report = [&](const char* what) { EngineLock::WhenUnlocked([&seen, what] { seen.push_back(what); }); };

  report("unlocked");
  EXPECT_EQ(seen, std::vector<std::string>{"unlocked"}) << "no lock held: at once";
  {
    EngineLocked a(outer);
    report("first");
    {
      EngineLocked b(inner);
      EngineLocked again(inner);  // re-entered
      report("second");
    }
    EXPECT_EQ(seen.size(), 1u) << "nothing goes out while one lock is still held";
    EXPECT_TRUE(EngineLock::HeldByThisThread());
    // A report's listener that raises another (under a lock of its own, or none) queues it behind.
    EngineLock::WhenUnlocked([&] {
      seen.push_back("third");
      {
        EngineLocked c(inner);
        report("raised by the third, locked");
      }
      report("raised by the third");
    });
  }
  EXPECT_FALSE(EngineLock::HeldByThisThread());
  EXPECT_EQ(seen, (std::vector<std::string>{"unlocked", "first", "second", "third", "raised by the third, locked",
                                            "raised by the third"}));
}

// The count of locks held is the thread's own: another thread's lock holds nothing back here.
TEST(EngineLockTest, OnlyTheRaisingThreadsLocksCount) {
  EngineLock lock;
  bool sent = false;
  EngineLocked held(lock);
  std::thread other([&] {
    EXPECT_FALSE(EngineLock::HeldByThisThread());
    EngineLock::WhenUnlocked([&] { sent = true; });
  });
  other.join();
  EXPECT_TRUE(sent);
}

// TryEnter counts as holding the lock only when it took it.
TEST(EngineLockTest, ATryThatFailsHoldsNothingBack) {
  EngineLock lock;
  std::thread holder;
  HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  holder = std::thread([&] {
    EngineLocked held(lock);
    SetEvent(taken);
    WaitForSingleObject(release, 5000);
  });
  WaitForSingleObject(taken, 5000);
  EXPECT_FALSE(lock.TryEnter());
  bool sent = false;
  EngineLock::WhenUnlocked([&] { sent = true; });
  EXPECT_TRUE(sent);
  SetEvent(release);
  holder.join();
  ASSERT_TRUE(lock.TryEnter());
  EngineLock::WhenUnlocked([&] { sent = false; });
  EXPECT_TRUE(sent) << "waits while the lock taken by the try is held";
  lock.Leave();
  EXPECT_FALSE(sent);
  CloseHandle(taken);
  CloseHandle(release);
}

}  // namespace
