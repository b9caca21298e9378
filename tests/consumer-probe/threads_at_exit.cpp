// A program of the kind a library user writes: a thread of its own adds
// windows to the library's list, under the list's lock as the list asks,
// and is still at it when main returns and the process exits. The list's
// teardown at exit must wait for the lock: no window may be deleted while
// the thread holds it, none twice, and every window the thread added is
// either deleted by the teardown or still in the list afterwards.
//
// The checks run at exit, after the teardown, in the destructor of a static
// object built before the library's objects (its initialisation priority
// makes sure of that): each failed one prints "failed: ...", and the last
// line says that the checks got to their end.
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/process_objects.h"

namespace {

// Iterations the thread goes on with once the exit has begun; then it waits
// for ever, still running when the process ends.
const int kAfterExitBegan = 20000;

std::atomic<bool> holding{false};  // the thread is between its Lock and Unlock
std::atomic<bool> deletedWhileHeld{false};
std::atomic<bool> exitBegan{false};
std::atomic<int> iterations{0};
// Changed only under the list's lock.
int added = 0;
int deleted = 0;

class Window : public CnxWinNotifyWindow {
 public:
  ~Window() override {
    if (holding.load()) deletedWhileHeld = true;
    ++deleted;
  }
};

void AddWindows() {
  for (int after = 0; after < kAfterExitBegan;) {
    CnxSyncList<CnxWinNotifyWindow>& windows = CnxGetNotifyWindows();
    windows.Lock(0);
    holding = true;
    // Three at a time, so that the list grows (and moves its array) while
    // the lock is held.
    for (int i = 0; i < 3; ++i) {
      windows.Add(new Window);
      ++added;
    }
    holding = false;
    windows.Unlock();
    ++iterations;
    if (exitBegan) ++after;
  }
  std::mutex parked;
  std::condition_variable never;
  std::unique_lock<std::mutex> hold(parked);
  never.wait(hold, [] { return false; });
}

void ExitBegins() { exitBegan = true; }

class AfterTheTeardown {
 public:
  AfterTheTeardown() {}
  ~AfterTheTeardown() {
    CnxSyncList<CnxWinNotifyWindow>& windows = CnxGetNotifyWindows();
    windows.Lock(0);
    const int left = windows.GetCount();
    const int addedNow = added, deletedNow = deleted;
    windows.Unlock();
    int failures = 0;
    const auto check = [&](bool holds, const char* what) {
      if (holds) return;
      printf("failed: %s\n", what);
      ++failures;
    };
    check(!deletedWhileHeld, "no window was deleted while the thread held the list's lock");
    check(deletedNow > 0, "the teardown deleted the windows added before it");
    check(deletedNow + left == addedNow,
          "each window the thread added was deleted once or is still in the list");
    if (failures == 0) printf("at exit: the list emptied under its lock\n");
    fflush(stdout);
  }
};

AfterTheTeardown afterTheTeardown __attribute__((init_priority(101)));

}  // namespace

int main() {
  std::thread(AddWindows).detach();
  // The thread is surely running before the exit begins.
  while (iterations.load() < 1000) std::this_thread::yield();
  // Registered after the list was built, so it runs before the teardown.
  atexit(ExitBegins);
  return 0;
}
