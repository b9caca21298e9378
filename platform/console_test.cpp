// The console's common part: how code page 932 text is cut into characters.
#include "platform/console_output.h"

#include "platform/console.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <string>

namespace {

TEST(ShiftJisCharacter, LengthAndValidity) {
  const struct {
    std::string bytes;
    size_t length;
    int character;
  } cases[] = {
      {"A", 1, 1},
      {"\n", 1, 1},
      {"\x83\x52", 2, 1},      // コ
      {"\xe0\x40", 2, 1},      // the second range of lead bytes
      {"\xfc\xfc", 2, 1},      // the last lead and trail bytes
      {"\x9f\x7e", 2, 1},      // the trail bytes skip 0x7F only
      {"\x9f\x80", 2, 1},
      {"\xb1", 1, 1},          // a half-width katakana is one byte
      {"\x83", 0, 0},          // cut off: the rest is still to come
      {"\x83\n", 1, 0},        // a lead byte with no valid second byte stands alone
      {"\x83\x7f", 1, 0},
      {"\x83\x3f", 1, 0},
      {"\x83\xfd", 1, 0},
      {"\x80", 1, 0},
      {"\xa0", 1, 0},
      {"\xfd", 1, 0},
      {"\xff\x40", 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.length, ShiftJisCharacterLength(c.bytes.data(), c.bytes.size())) << c.bytes;
    const size_t n = c.length == 0 ? 1 : c.length;
    EXPECT_EQ(c.character, IsShiftJisCharacter(c.bytes.data(), n)) << c.bytes;
  }
}

// Standard error that is not a terminal gets the bytes of the text as
// printf makes them, the Shift_JIS of the program's text included, and
// nothing of it reaches standard output.
TEST(ConsoleErrorPrintf, GoesToStandardErrorOnly) {
  fflush(stdout);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ConsoleErrorPrintf("error: \x83\x52%s %d\n", "name", 7);
  fflush(stderr);
  std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  err.erase(std::remove(err.begin(), err.end(), '\r'), err.end());  // text mode on Windows
  EXPECT_EQ("error: \x83\x52name 7\n", err);
  EXPECT_EQ("", out);
}

}  // namespace
