/*
 * Passes the lock interface on to the Win32 calls, which return nothing, so success is a constant
 * 1.
 */
#include "foundation/sync.h"

CnxWinCriticalSection::CnxWinCriticalSection() { InitializeCriticalSection(&section); }

CnxWinCriticalSection::~CnxWinCriticalSection() { DeleteCriticalSection(&section); }

int CnxWinCriticalSection::Lock(int) {
  EnterCriticalSection(&section);
  return 1;
}

int CnxWinCriticalSection::Unlock() {
  LeaveCriticalSection(&section);
  return 1;
}
