// The library's two process-wide objects: a critical section and an empty
// list of notify windows. Both are built by the runtime's start-up, before
// main, and each is destroyed at exit by a function registered with atexit,
// at most once. Every program that links the foundation library has them.
#ifndef DUPSUM_FOUNDATION_GLOBALS_H
#define DUPSUM_FOUNDATION_GLOBALS_H

#include "foundation/list.h"
#include "foundation/notify_window.h"
#include "foundation/sync.h"

CnxWinCriticalSection& CnxGetLibraryLock();
CnxSyncList<CnxWinNotifyWindow>& CnxGetNotifyWindows();

#endif  // DUPSUM_FOUNDATION_GLOBALS_H
