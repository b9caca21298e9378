#include "foundation/sync.h"

#include <gtest/gtest.h>

#include "foundation/sync_test_helpers.h"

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
  EXPECT_EQ(4000, CountUnderLock(lock));
}

}  // namespace
