// The user's request to stop, on Windows: the console's CTRL_C, CTRL_BREAK
// and CTRL_CLOSE events. The system calls the handler on a thread of its
// own; it only notes the event, but for the first one only: a second one
// goes on to the system's own handler, which ends the process at once.
// After a close event the system ends the process as soon as the handler
// returns, so the handler waits there for the run to clean up and end.
#include "platform/interrupt.h"

#include <stdio.h>
#include "platform/win32.h"

#include "platform/console.h"
#include "platform/syscalls.h"

namespace {

volatile LONG caught = 0;  // 1 once an event was noted
bool installed = false;

BOOL WINAPI NoteEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  if (InterlockedCompareExchange(&caught, 1, 0) != 0) return FALSE;
  if (event == CTRL_CLOSE_EVENT) {
    // The run ends the process (CnxEndIfInterrupted) well before the
    // system's time for a closed console runs out.
    for (;;) CNX_SYSCALL(Sleep)(INFINITE);
  }
  return TRUE;
}

}  // namespace

void CnxCatchInterrupts() {
  if (installed) return;
  installed = true;
  CNX_SYSCALL(SetConsoleCtrlHandler)(NoteEvent, TRUE);
}

int CnxInterrupted() { return InterlockedCompareExchange(&caught, 0, 0) != 0 ? 1 : 0; }

void CnxEndIfInterrupted() {
  if (!CnxInterrupted()) return;
  ConsoleEndProgress();
  fflush(stdout);
  // The code the system's own handler ends a process with on Ctrl+C.
  CNX_SYSCALL(ExitProcess)(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

void CnxDeliverInterrupt() { NoteEvent(CTRL_C_EVENT); }

void CnxForgetInterrupt() { InterlockedExchange(&caught, 0); }
