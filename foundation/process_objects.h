// The library's two process-wide objects: a critical section, and a list of
// notify windows that is empty at first. Every program that links the
// foundation library has them. Both are built by the runtime's start-up,
// before main (or earlier, by a static initialiser that asks for them), and
// neither is ever destroyed: both stay usable until the process ends, from a
// static destructor or an atexit handler that runs after the library's
// teardown too.
//
// The teardown is a function registered with atexit when the list is built;
// it runs once and empties the list, deleting the windows added until then.
// The lock needs none. A window added after the teardown (by a static
// destructor or atexit handler that runs later) is kept in the list and
// never deleted: its destructor does not run, and the end of the process
// takes back its memory.
#ifndef DUPSUM_FOUNDATION_PROCESS_OBJECTS_H
#define DUPSUM_FOUNDATION_PROCESS_OBJECTS_H

#include "foundation/list.h"
#include "foundation/notify_window.h"
#include "foundation/sync.h"

CnxWinCriticalSection& CnxGetLibraryLock();
CnxSyncList<CnxWinNotifyWindow>& CnxGetNotifyWindows();

#endif  // DUPSUM_FOUNDATION_PROCESS_OBJECTS_H
