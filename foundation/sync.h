// Locks: the library's lock interface and its critical-section form.
#ifndef DUPSUM_FOUNDATION_SYNC_H
#define DUPSUM_FOUNDATION_SYNC_H

#include "platform/win32.h"

// Something a thread can hold. Both operations return 1 on success.
class CnxWinSyncObject {
 public:
  // Waits until the calling thread holds the object; the argument is a
  // timeout that implementations may ignore.
  virtual int Lock(int timeout) = 0;
  virtual int Unlock() = 0;
  virtual ~CnxWinSyncObject() {}
};

// A Win32 critical section: re-entrant on one thread, so a thread that holds
// it may lock it again, and must unlock it as often as it locked it.
class CnxWinCriticalSection : public CnxWinSyncObject {
 public:
  CnxWinCriticalSection();
  ~CnxWinCriticalSection() override;
  CnxWinCriticalSection(const CnxWinCriticalSection&) = delete;
  CnxWinCriticalSection& operator=(const CnxWinCriticalSection&) = delete;

  // Ignores the timeout and waits as long as it takes; returns 1.
  int Lock(int timeout) override;
  // Returns 1.
  int Unlock() override;

 private:
  CRITICAL_SECTION section;
};

#endif  // DUPSUM_FOUNDATION_SYNC_H
