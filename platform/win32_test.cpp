// What the library relies on of the Win32 calls, checked on both builds: the
// real API in the Windows program, our own layer natively.
#include "platform/win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// The counter against the standard library's steady clock across a sleep.
// The counter is read inside the clock's interval, so it can show no more
// than the clock plus its own granularity (about 16 ms on Windows); a sleep
// never ends early, so the counter shows nearly all of it. A counter in any
// other unit than the millisecond falls outside.
TEST(Win32, TickCountCountsMilliseconds) {
  using std::chrono::steady_clock;
  const steady_clock::time_point clockStart = steady_clock::now();
  const DWORD start = GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const DWORD ticks = GetTickCount() - start;
  const long long clockMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - clockStart).count();
  EXPECT_GE(ticks, 150u);
  EXPECT_LE(static_cast<long long>(ticks), clockMs + 50) << "the clock saw " << clockMs << " ms";
}

// The Windows C runtime's generator: its sequence, and its state kept once
// per thread, starting at 1 on each.
TEST(Win32, RandIsTheWindowsRuntimesPerThread) {
  struct Case {
    unsigned seed;
    int values[5];
  } const cases[] = {
      {1, {41, 18467, 6334, 26500, 19169}},
      {0, {38, 7719, 21238, 2437, 8855}},
      {0xDEADBEEFu, {18337, 16920, 18732, 19770, 16163}},
  };
  for (const Case& c : cases) {
    CnxSrand(c.seed);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c.values[i], CnxRand()) << c.seed << " #" << i;
  }

  CnxSrand(1);
  int unseeded = -1, seeded = -1;
  std::thread other([&] {
    unseeded = CnxRand();
    CnxSrand(0xDEADBEEFu);
    seeded = CnxRand();
  });
  other.join();
  EXPECT_EQ(41, unseeded);  // a new thread starts at 1
  EXPECT_EQ(18337, seeded);
  EXPECT_EQ(41, CnxRand());  // this thread's state was not touched
}

}  // namespace
