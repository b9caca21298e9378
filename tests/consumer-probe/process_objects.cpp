// A program built against the installed library that never names the
// library's process-wide objects strongly: they must come with the library's
// link flags alone, be built before main and be torn down at exit.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "foundation/process_objects.h"

// Weak, so that this reference does not bring the objects in by itself: the
// address is null unless the link flags did.
CnxSyncList<CnxWinNotifyWindow>& CnxGetNotifyWindows() __attribute__((weak));

namespace {

bool windowDeleted = false;

struct Window : CnxWinNotifyWindow {
  ~Window() override {
    windowDeleted = true;
    printf("the list deleted its window at exit\n");
  }
};

// atexit handlers run in the reverse order of their registration. When the
// list was built before main, its teardown was registered before this one
// and has not run yet.
void CheckAtExit() {
  if (windowDeleted) {
    printf("the list was built after main began\n");
    fflush(stdout);
    _exit(1);
  }
  printf("the list was built before main\n");
}

}  // namespace

int main() {
  if (&CnxGetNotifyWindows == nullptr) {
    printf("the process-wide objects are not linked in\n");
    return 1;
  }
  atexit(CheckAtExit);
  CnxGetNotifyWindows().Add(new Window);
  return 0;
}
