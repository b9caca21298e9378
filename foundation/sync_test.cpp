#include "foundation/sync.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(CnxWinCriticalSection, LocksAgainOnTheSameThread) {
  CnxWinCriticalSection lock;
  CnxWinSyncObject& sync = lock;  // through the interface, as users hold it
  EXPECT_EQ(1, sync.Lock(0));
  EXPECT_EQ(1, sync.Lock(-1));  // re-entrant: does not block
  EXPECT_EQ(1, sync.Unlock());
  EXPECT_EQ(1, sync.Unlock());
}

// A read-modify-write with a yield in the middle loses updates unless the
// lock really excludes the other thread; re-entrant locking inside is held
// as well.
TEST(CnxWinCriticalSection, ExcludesOtherThreads) {
  CnxWinCriticalSection lock;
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
  EXPECT_EQ(4000, counter);
}

}  // namespace
