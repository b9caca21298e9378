// The library's two process-wide objects: a critical section, and a list of
// notify windows that is empty at first. Every program that links the
// foundation library has them. Both are built by the runtime's start-up,
// before main (or earlier, by a static initialiser that asks for them), and
// neither is ever destroyed: both stay usable until the process ends, from a
// static destructor or an atexit handler that runs after the library's
// teardown too, and from a thread that is still running while the process
// exits.
//
// Neither is destroyed at exit, by an atexit handler or otherwise, since
// neither could be safely: a static object built before the library's (its
// constructor does not touch them) has its destructor run after any handler
// that the library registers, and a destroyed critical section no longer
// keeps another thread out (on Linux its lock then fails, and two threads
// both hold it; Windows says a deleted one must not be used); a thread still
// running when main returns may be inside the lock, or inside an Add to the
// list, as the handlers run.
//
// The teardown is a function registered with atexit when the list is built;
// it runs once and empties the list under the list's lock, deleting the
// windows added until then: a thread adding to the list under its lock is
// waited for, and the windows' destructors run under the lock. The library's
// lock needs no teardown. A window added after the teardown (by a static
// destructor, an atexit handler that runs later, or a thread) is kept in the
// list and never deleted: its destructor does not run, and the end of the
// process takes back its memory.
#ifndef DUPSUM_FOUNDATION_PROCESS_OBJECTS_H
#define DUPSUM_FOUNDATION_PROCESS_OBJECTS_H

#include "foundation/list.h"
#include "foundation/notify_window.h"
#include "foundation/sync.h"

CnxWinCriticalSection& CnxGetLibraryLock();
CnxSyncList<CnxWinNotifyWindow>& CnxGetNotifyWindows();

#endif  // DUPSUM_FOUNDATION_PROCESS_OBJECTS_H
