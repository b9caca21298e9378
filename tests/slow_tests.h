// The tests' one --slow flag: a test program given --slow also runs the
// copies of a file above 4 GiB (natively; see cmake/DupsumTest.cmake).
#ifndef DUPSUM_TESTS_SLOW_TESTS_H
#define DUPSUM_TESTS_SLOW_TESTS_H

#include <gtest/gtest.h>

#include <string>

// Whether the program was given --slow.
inline bool SlowTests() {
  for (const std::string& arg : testing::internal::GetArgvs()) {
    if (arg == "--slow") return true;
  }
  return false;
}

// At the top of a test that runs with --slow only: skips it, with the reason,
// without the flag.
#define DUPSUM_SLOW_TEST_ONLY()                                               \
  do {                                                                        \
    if (!SlowTests()) {                                                       \
      GTEST_SKIP() << "the copy of a file above 4 GiB runs with --slow only"; \
    }                                                                         \
  } while (0)

#endif  // DUPSUM_TESTS_SLOW_TESTS_H
