// The progress line's text and how often it is shown, with the ticks given.
#include "tool/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool/messages.h"

namespace {

// Shift_JIS bytes of the line's Japanese words.
const std::string kPerSecond = " MByte/\x95\x62";  // " MByte/秒"
const std::string kLeft = "\x8e\x63\x82\xe8 ";      // "残り "

std::vector<std::string> Forms(const CnxProgressState& state) {
  CnxString forms[kCnxProgressForms];
  const int count = MakeProgressForms(state, forms);
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) texts.push_back(forms[i].GetString());
  return texts;
}

TEST(ProgressForms, FromTheLongestToTheShortest) {
  const std::string copy = kProgressCopy, medium = kProgressMedium;
  const int64_t kGiB = int64_t{1} << 30;
  const struct {
    const char* what;
    CnxProgressState state;
    std::vector<std::string> forms;
  } cases[] = {
      {"a quarter in 2 s: 0.5 MByte/s, 6 s left",
       {kCnxCopyPhase, 1048576, 4194304, 2000},
       {copy + "1,048,576 / 4,194,304 Byte(s)  25.0%  0.500" + kPerSecond + "  " + kLeft +
            "0:00:06",
        copy + "25.0%  0.500" + kPerSecond + "  " + kLeft + "0:00:06",
        copy + "25.0%  " + kLeft + "0:00:06", "25.0%  " + kLeft + "0:00:06", "25.0%"}},
      // Above 4 GiB, hours left; the read of the copy from the medium.
      {"1 GiB of 100 GiB in 10 s",
       {kCnxMediumPhase, kGiB, 100 * kGiB, 10000},
       {medium + "1,073,741,824 / 107,374,182,400 Byte(s)  1.0%  102.400" + kPerSecond + "  " +
            kLeft + "0:16:30",
        medium + "1.0%  102.400" + kPerSecond + "  " + kLeft + "0:16:30",
        medium + "1.0%  " + kLeft + "0:16:30", "1.0%  " + kLeft + "0:16:30", "1.0%"}},
      {"a day and more left",
       {kCnxCopyPhase, 1048576, 100 * kGiB, 1000},
       {copy + "1,048,576 / 107,374,182,400 Byte(s)  0.0%  1.000" + kPerSecond + "  " + kLeft +
            "28:26:39",
        copy + "0.0%  1.000" + kPerSecond + "  " + kLeft + "28:26:39",
        copy + "0.0%  " + kLeft + "28:26:39", "0.0%  " + kLeft + "28:26:39", "0.0%"}},
      // Nothing done yet: no rate, no time left to tell.
      {"nothing done yet",
       {kCnxCopyPhase, 0, 4096, 250},
       {copy + "0 / 4,096 Byte(s)  0.0%  0.000" + kPerSecond + "  " + kLeft + "-:--:--",
        copy + "0.0%  0.000" + kPerSecond + "  " + kLeft + "-:--:--",
        copy + "0.0%  " + kLeft + "-:--:--", "0.0%  " + kLeft + "-:--:--", "0.0%"}},
      // A source that grew while it was copied: past its total, nothing left.
      {"past the total",
       {kCnxCopyPhase, 8192, 4096, 1000},
       {copy + "8,192 / 4,096 Byte(s)  100.0%  0.008" + kPerSecond + "  " + kLeft + "0:00:00",
        copy + "100.0%  0.008" + kPerSecond + "  " + kLeft + "0:00:00",
        copy + "100.0%  " + kLeft + "0:00:00", "100.0%  " + kLeft + "0:00:00", "100.0%"}},
      // A pipe's copy: what is done, and how fast.
      {"unknown total",
       {kCnxCopyPhase, 3 * 1048576, -1, 1500},
       {copy + "3,145,728 Byte(s)  2.000" + kPerSecond, copy + "3,145,728 Byte(s)",
        "3,145,728 Byte(s)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.forms, Forms(c.state));
  }
}

// What the console was given: the longest form of each line, and the ends.
std::vector<std::string> shownLines;
int ends;

void Record(const char* const* forms, size_t count) {
  ASSERT_GT(count, 0u);
  shownLines.push_back(forms[0]);
}

void RecordEnd() { ++ends; }

TEST(Progress, AtMostFourLinesASecondAndTheFirstAfterAQuarter) {
  shownLines.clear();
  ends = 0;
  {
    CnxProgress progress(1, Record, RecordEnd);
    // Just before the counter wraps, so that its wrap falls in the phase.
    const unsigned start = 0xFFFFFF00u;
    progress.Begin(kCnxCopyPhase, 4194304, start);
    const struct {
      unsigned at;  // ms since the start
      int64_t done;
      size_t lines;  // shown so far
    } steps[] = {{0, 0, 0},           {100, 4096, 0},        {249, 8192, 0},
                 {250, 1048576, 1},   {300, 1052672, 1},     {499, 1056768, 1},
                 {500, 2097152, 2},   {2000, 4194304, 3}};
    for (const auto& step : steps) {
      progress.Update(step.done, start + step.at);
      EXPECT_EQ(step.lines, shownLines.size()) << "at " << step.at << " ms";
    }
    // The medium's phase counts from its own beginning.
    progress.Begin(kCnxMediumPhase, 4194304, start + 3000);
    progress.Update(4194304, start + 3100);
    EXPECT_EQ(3u, shownLines.size());
    progress.Update(1048576, start + 3250);
    ASSERT_EQ(4u, shownLines.size());
    EXPECT_EQ(0, ends);
    progress.End();
    EXPECT_EQ(1, ends);
    progress.End();  // nothing shown since
    EXPECT_EQ(1, ends);
    progress.Update(2097152, start + 3500);
  }
  // The line's end with the object's, as it was shown again.
  EXPECT_EQ(2, ends);
  ASSERT_EQ(5u, shownLines.size());
  EXPECT_EQ(std::string(kProgressCopy) + "1,048,576 / 4,194,304 Byte(s)  25.0%  4.000" +
                kPerSecond + "  " + kLeft + "0:00:01",
            shownLines[0]);
  EXPECT_EQ(std::string(kProgressMedium) + "1,048,576 / 4,194,304 Byte(s)  25.0%  4.000" +
                kPerSecond + "  " + kLeft + "0:00:01",
            shownLines[3]);
}

TEST(Progress, NothingWhereNoLineIsShown) {
  shownLines.clear();
  ends = 0;
  {
    CnxProgress progress(0, Record, RecordEnd);
    progress.Begin(kCnxCopyPhase, 4096, 0);
    for (unsigned at = 0; at <= 5000; at += 100) progress.Update(at, at);
    progress.End();
  }
  EXPECT_TRUE(shownLines.empty());
  EXPECT_EQ(0, ends);
}

}  // namespace
