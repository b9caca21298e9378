// For tests of locks: whether a lock keeps another thread out.
#ifndef DUPSUM_FOUNDATION_SYNC_TEST_HELPERS_H
#define DUPSUM_FOUNDATION_SYNC_TEST_HELPERS_H

#include <thread>

#include "foundation/sync.h"

// Two threads count to 2000 each under the lock, taken twice (re-entrant),
// with a yield between reading and writing the count: 4000 when the lock
// excludes the other thread; a lock that does not loses counts.
inline int CountUnderLock(CnxWinSyncObject& lock) {
  int counter = 0;
  auto work = [&] {
    for (int i = 0; i < 2000; ++i) {
      lock.Lock(0);
      lock.Lock(0);
      const int seen = counter;
      std::this_thread::yield();
      counter = seen + 1;
      lock.Unlock();
      lock.Unlock();
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  return counter;
}

#endif  // DUPSUM_FOUNDATION_SYNC_TEST_HELPERS_H
