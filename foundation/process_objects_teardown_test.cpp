// A program of the kind a library user writes: a static object whose
// constructor does not touch the library, built before the library's
// process-wide objects (here made sure of by its initialisation priority),
// so that its destructor runs after their teardown at exit. From there it
// uses them: the lock still keeps another thread out, the list's lock does
// too, and a window added then is kept.
//
// The checks run at exit, after main: each failed one prints "failed: ...",
// and the last line says that the destructor got to its end.
#include <stdio.h>

#include "foundation/process_objects.h"
#include "foundation/sync_test_helpers.h"

namespace {

int failures = 0;

void Check(bool holds, const char* what) {
  if (holds) return;
  printf("failed: %s\n", what);
  ++failures;
}

int windowsDeleted = 0;

class Window : public CnxWinNotifyWindow {
 public:
  ~Window() override { ++windowsDeleted; }
};

class LateUser {
 public:
  LateUser() {}
  ~LateUser() {
    Check(windowsDeleted == 2, "the teardown ran before this destructor and deleted main's two windows");
    CnxSyncList<CnxWinNotifyWindow>& windows = CnxGetNotifyWindows();
    Check(windows.GetCount() == 0, "the list is empty after the teardown");
    Check(CountUnderLock(CnxGetLibraryLock()) == 4000, "the library's lock keeps another thread out");
    Check(CountUnderLock(windows) == 4000, "the list's lock keeps another thread out");

    Window* late = new Window;
    windows.Lock(0);
    windows.Add(late);
    windows.Unlock();
    Check(windows.GetCount() == 1 && windows.GetAt(0) == late, "a window added now is kept");
    if (failures == 0) printf("after the teardown: lock and list checked\n");
    fflush(stdout);
  }
};

LateUser lateUser __attribute__((init_priority(101)));

}  // namespace

int main() {
  CnxSyncList<CnxWinNotifyWindow>& windows = CnxGetNotifyWindows();
  windows.Add(new Window);
  windows.Add(new Window);
  return windows.GetCount() == 2 ? 0 : 1;
}
