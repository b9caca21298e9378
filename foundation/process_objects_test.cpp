/*
 * Checks that the lock and the list are ready when a test runs, that repeated calls return the
 * same objects, and that one thread can hold both locks together.
 */
#include "foundation/process_objects.h"

#include <gtest/gtest.h>

namespace {

TEST(ProcessObjects, ExistWhenMainRuns) {
  CnxSyncList<CnxWinNotifyWindow>& windows = CnxGetNotifyWindows();
  EXPECT_EQ(0, windows.GetCount());
  EXPECT_EQ(0, windows.GetCapacity());
  EXPECT_EQ(5, windows.GetGrowStep());
  EXPECT_EQ(&windows, &CnxGetNotifyWindows());  // one object, not one per call

  CnxWinCriticalSection& lock = CnxGetLibraryLock();
  EXPECT_EQ(&lock, &CnxGetLibraryLock());
  EXPECT_EQ(1, lock.Lock(0));
  EXPECT_EQ(1, windows.Lock(0));
  EXPECT_EQ(1, windows.Unlock());
  EXPECT_EQ(1, lock.Unlock());
}

}  // namespace
