#include "engine/EngineLock.h"

#include <deque>

#include "diag/Log.h"

namespace {

// Per thread: the engine locks it holds (re-entries counted), whether it is sending the reports that
// waited, and those reports. Plain values, so nothing needs destroying when a thread ends; the queue
// exists only while reports wait.
thread_local int t_locksHeld = 0;
thread_local bool t_sending = false;
thread_local std::deque<std::function<void()>>* t_waiting = nullptr;

void SendWaiting() noexcept {
  if (t_sending || t_waiting == nullptr) return;
  t_sending = true;
  // A report's listener may call the engine again; what that raises joins the queue behind it.
  while (!t_waiting->empty()) {
    std::function<void()> send = std::move(t_waiting->front());
    t_waiting->pop_front();
    try {
      send();
    } catch (...) {
      SONVEL_LOG_ERROR("report error", "a report that waited for a lock failed on its way out");
    }
  }
  delete t_waiting;
  t_waiting = nullptr;
  t_sending = false;
}

}  // namespace

void EngineLock::Enter() {
  lock_.Enter();
  ++t_locksHeld;
}

void EngineLock::Leave() {
  lock_.Leave();
  if (--t_locksHeld == 0) SendWaiting();
}

bool EngineLock::TryEnter() {
  if (!lock_.TryEnter()) return false;
  ++t_locksHeld;
  return true;
}

bool EngineLock::HeldByThisThread() { return t_locksHeld > 0; }

void EngineLock::WhenUnlocked(std::function<void()> send) {
  if (t_locksHeld == 0 && !t_sending) {
    send();
    return;
  }
  try {
    if (t_waiting == nullptr) t_waiting = new std::deque<std::function<void()>>;
    t_waiting->push_back(std::move(send));
  } catch (...) {
    SONVEL_LOG_ERROR("report error", "no memory to hold a report until its lock is free; it is lost");
  }
}
