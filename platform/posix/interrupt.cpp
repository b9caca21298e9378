// The user's request to stop, on POSIX: SIGINT, SIGHUP and SIGTERM, each
// caught once (SA_RESETHAND), so that a second one ends the process at once.
// The handler only notes the signal; the calls it interrupts go on
// (SA_RESTART, and the layer's RetryOnEintr for those that are not
// restarted), so the run goes on until it asks.
#include "platform/interrupt.h"

#include <signal.h>
#include <string.h>

#include "platform/console.h"
#include "platform/syscalls.h"

namespace {

const int kSignals[] = {SIGINT, SIGHUP, SIGTERM};
volatile sig_atomic_t caught = 0;  // the signal, or 0
bool installed = false;

extern "C" void NoteSignal(int signal) { caught = signal; }

void SetAction(int signal, void (*handler)(int), int flags) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  CNX_SYSCALL(sigaction)(signal, &action, nullptr);
}

}  // namespace

void CnxCatchInterrupts() {
  if (installed) return;
  installed = true;
  for (const int signal : kSignals) {
    // A signal ignored when the program started (nohup, a background job
    // of a shell without job control) stays ignored.
    struct sigaction old;
    if (CNX_SYSCALL(sigaction)(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    SetAction(signal, NoteSignal, SA_RESTART | SA_RESETHAND);
  }
}

int CnxInterrupted() { return caught != 0 ? 1 : 0; }

void CnxEndIfInterrupted() {
  const int signal = caught;
  if (signal == 0) return;
  ConsoleEndProgress();
  fflush(stdout);
  SetAction(signal, SIG_DFL, 0);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  CNX_SYSCALL(sigprocmask)(SIG_UNBLOCK, &unblock, nullptr);
  CNX_SYSCALL(raise)(signal);
}

void CnxDeliverInterrupt() { CNX_SYSCALL(raise)(SIGINT); }

void CnxForgetInterrupt() {
  caught = 0;
  // SA_RESETHAND took the handler away: the next request is caught again.
  if (installed) {
    for (const int signal : kSignals) {
      struct sigaction old;
      if (CNX_SYSCALL(sigaction)(signal, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
        SetAction(signal, NoteSignal, SA_RESTART | SA_RESETHAND);
      }
    }
  }
}
