// The user's request to stop a run: Ctrl+C, the terminal closed, a request
// to end (on POSIX SIGINT, SIGHUP and SIGTERM; on Windows the console's
// CTRL_C, CTRL_BREAK and CTRL_CLOSE events). Once caught, the request only
// marks the run; the run's loops ask for the mark, stop on their failure
// road (which removes the new files it made) and the program then ends as
// the request would have ended it.
//
// The library's own header: it is not installed.
#ifndef DUPSUM_PLATFORM_INTERRUPT_H
#define DUPSUM_PLATFORM_INTERRUPT_H

// From now on a request marks the process instead of ending it. A second
// request before the program ends ends it at once, as it would have without
// this call (a run blocked in a read that never returns can still be ended).
// Once is enough; a later call does nothing.
void CnxCatchInterrupts();

// 1 when a request has been caught, else 0.
int CnxInterrupted();

// When a request has been caught: erases the progress line and ends the
// process as the request would have (on POSIX by the same signal, on Windows
// with STATUS_CONTROL_C_EXIT); else returns.
void CnxEndIfInterrupted();

// For tests: a request delivered to this process as the system delivers it
// (on POSIX SIGINT raised; on Windows the handler called with CTRL_C_EVENT),
// and the mark taken away again.
void CnxDeliverInterrupt();
void CnxForgetInterrupt();

#endif  // DUPSUM_PLATFORM_INTERRUPT_H
