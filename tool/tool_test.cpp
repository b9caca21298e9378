// The command's pieces that a whole run cannot pin down: numbers, clock
// arithmetic, the date text, the report's figures, the segments' hashes, the
// system's error line and the new file's name. Whether two names are one
// file, and which files are regular, is identity_test.cpp's.
#include "tool/tool.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <climits>
#include <string>

#include "platform/win32.h"
#include "tests/captured_stdout.h"
#include "tool/messages.h"
#include "tool/segment_hashes.h"

namespace {

TEST(FormatGroupedNumber, GroupsOfThreeFromTheRight) {
  const struct {
    int64_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {7, "7"},
      {999, "999"},
      {1000, "1,000"},
      {-1000, "-1,000"},
      {-1234, "-1,234"},
      {-999, "-999"},
      {123456, "123,456"},
      {1234567, "1,234,567"},
      {3000000000LL, "3,000,000,000"},
      {4294971393LL, "4,294,971,393"},
      {INT64_MAX, "9,223,372,036,854,775,807"},
      {INT64_MIN, "-9,223,372,036,854,775,808"},
  };
  for (const auto& c : cases) {
    CnxString out;
    out.Set("old text");
    FormatGroupedNumber(c.value, out);
    EXPECT_STREQ(c.text, out.GetString()) << c.value;
  }
}

TEST(ElapsedTicks, CountsAcrossTheWrapOneShort) {
  const struct {
    unsigned now, start, elapsed;
  } cases[] = {
      {1500, 0, 1500},
      {5, 5, 0},
      {0xFFFFFFFFu, 0, 0xFFFFFFFFu},
      {10, 0xFFFFFFF0u, 25},  // modular difference 26, one less
      {0, 0xFFFFFFFFu, 0},    // modular difference 1
      {0, 1, 0xFFFFFFFEu},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.elapsed, ElapsedTicks(c.now, c.start)) << c.now << " " << c.start;
  }
}

TEST(BytesEqual, ComparesTheFirstNBytes) {
  const char a[] = "abcdef", b[] = "abcxef";
  EXPECT_EQ(1, BytesEqual(a, b, 3));
  EXPECT_EQ(0, BytesEqual(a, b, 4));
  EXPECT_EQ(1, BytesEqual(a, b, 0));
  EXPECT_EQ(1, BytesEqual(a, b, -5));
  EXPECT_EQ(1, BytesEqual(nullptr, nullptr, 0));
}

// The date of the digest file: the zone is always written +0900, and a day
// of one digit takes no leading zero.
TEST(DigestDate, FixedZoneAndOneDigitDays) {
  const struct {
    int year, month, day, weekday, hour, minute, second;
    const char* text;
  } cases[] = {
      {2006, 1, 28, 6, 20, 21, 59, "Sat, 28 Jan 2006 20:21:59 +0900"},
      {2006, 12, 5, 2, 7, 3, 0, "Tue, 5 Dec 2006 07:03:00 +0900"},
  };
  for (const auto& c : cases) {
    struct tm t = {};
    t.tm_year = c.year - 1900;
    t.tm_mon = c.month - 1;
    t.tm_mday = c.day;
    t.tm_wday = c.weekday;
    t.tm_hour = c.hour;
    t.tm_min = c.minute;
    t.tm_sec = c.second;
    CnxString out;
    FormatDigestDate(t, out);
    EXPECT_STREQ(c.text, out.GetString());
  }
}

TEST(CnxTime, SnapshotOfNow) {
  const time_t before = time(nullptr);
  CnxTime now;
  const time_t after = time(nullptr);
  EXPECT_LE(before, now.t);
  EXPECT_GE(after, now.t);
  // asctime's text without its line feed: "Sat Jan 28 20:21:59 2006".
  EXPECT_EQ(24, now.text.GetLength()) << now.text.GetString();
  EXPECT_EQ(nullptr, strchr(now.text.GetString(), '\n'));

  now.t = 1138447319;  // 2006-01-28 11:21:59 UTC
  struct tm* local = now.Update();
  ASSERT_NE(nullptr, local);
  EXPECT_EQ(local->tm_min, now.broken.tm_min);
  // Local time in whatever zone the test runs: taken back as local time, it
  // is the same moment. Zones lie whole minutes apart, so the seconds stay.
  struct tm again = now.broken;
  EXPECT_EQ(now.t, mktime(&again));
  EXPECT_EQ(59, now.broken.tm_sec);
  EXPECT_EQ(2006 - 1900, now.broken.tm_year);
  std::string text = asctime(&now.broken);
  text.pop_back();
  EXPECT_EQ(text, now.text.GetString());
}

// The report's numbers: the labels are Shift_JIS, the figures ASCII.
TEST(CompletionReport, Figures) {
  const struct {
    int64_t bytes;
    unsigned ms;
    const char* size;
    const char* time;   // seconds and hours
    const char* rates;  // per second, minute, hour
  } cases[] = {
      {10485760, 2000, "10,485,760", "2.000 \x95\x62 (0.00 ", "5.000 MByte/\x95\x62   300.000 MByte/\x95\xaa   18000.000 MByte/"},
      {1048576, 1500, "1,048,576", "1.500 \x95\x62 (0.00 ", "0.667 MByte/\x95\x62   40.000 MByte/\x95\xaa   2400.000 MByte/"},
      {3000000000LL, 3600000, "3,000,000,000", "3600.000 \x95\x62 (1.00 ", "0.795 MByte/\x95\x62   47.684 MByte/\x95\xaa   2861.023 MByte/"},
      // 0.2777... hours, rounded
      {1048576000LL, 1000000, "1,048,576,000", "1000.000 \x95\x62 (0.28 ", "1.000 MByte/\x95\x62   60.000 MByte/\x95\xaa   3600.000 MByte/"},
  };
  for (const auto& c : cases) {
    const std::string out = StdoutOf(
        [&] { PrintCompletionReport(c.bytes, "d41d8cd98f00b204e9800998ecf8427e", c.ms); });
    EXPECT_NE(std::string::npos, out.find(std::string(":     ") + c.size + " Byte(s)\n")) << out;
    EXPECT_NE(std::string::npos, out.find("MD5:        d41d8cd98f00b204e9800998ecf8427e\n"));
    EXPECT_NE(std::string::npos, out.find(c.time)) << c.time;
    EXPECT_NE(std::string::npos, out.find(c.rates)) << c.rates;
    EXPECT_EQ('\n', out[0]);
  }
}

// Where the copy could be read back only through a cache, one line says so
// before the last; otherwise the report is as ever.
TEST(CompletionReport, SaysWhenTheMediumCouldNotBeRead) {
  for (const int throughCacheOnly : {0, 1}) {
    const std::string out = StdoutOf([&] {
      PrintCompletionReport(5, "d41d8cd98f00b204e9800998ecf8427e", 10, throughCacheOnly);
    });
    const std::string end = std::string("\n") +
                            (throughCacheOnly ? kReportThroughCacheOnly : "") + kReportDone;
    ASSERT_GT(out.size(), end.size());
    EXPECT_EQ(end, out.substr(out.size() - end.size())) << out;
  }
}

// One hash a segment, whatever pieces the bytes come in; a byte changed
// changes its own segment's hash and no other; the last part of a segment
// is a segment of its own, and no bytes make none.
TEST(SegmentHashes, OneASegmentWhateverThePieces) {
  const size_t segment = static_cast<size_t>(CnxSegmentHashes::kSegmentSize);
  std::string data(segment + 5000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 13));
  CnxSegmentHashes whole, pieces, changed, none;
  whole.Add(data.data(), data.size());
  for (size_t at = 0; at < data.size();) {
    const size_t n = std::min<size_t>(data.size() - at, 4096 + at % 777);
    pieces.Add(data.data() + at, n);
    at += n;
  }
  data[segment + 10] ^= 1;
  changed.Add(data.data(), data.size());
  for (CnxSegmentHashes* h : {&whole, &pieces, &changed, &none}) h->Finish();
  ASSERT_EQ(2u, whole.Count());
  ASSERT_EQ(2u, pieces.Count());
  EXPECT_EQ(0u, none.Count());
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(1, whole.SameSegment(pieces, i)) << i;
  EXPECT_EQ(1, whole.SameSegment(changed, 0));
  EXPECT_EQ(0, whole.SameSegment(changed, 1));
  EXPECT_EQ(0, whole.SameSegment(none, 0));
}

TEST(SystemErrorText, CodeAndTextWithALineBreak) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  CnxString text;
  EXPECT_EQ(2u, GetSystemErrorText(text));
  const std::string s = text.GetString();
  EXPECT_EQ(0u, s.find("[0x00000002] ")) << s;
  EXPECT_GT(s.size(), strlen("[0x00000002] \n"));
  EXPECT_EQ('\n', s.back());

  // A code without a description still gives a useful line.
  SetLastError(0x0BADC0DEu);
  GetSystemErrorText(text);
  EXPECT_STREQ("[0x0BADC0DE] unknown error\n", text.GetString());
}

// The new file's name: in the target's folder, marked, its letters apart
// from one attempt to the next, and no longer than a folder holds, cut only
// after a byte below 0x80, which ends a character in UTF-8 and Shift_JIS
// alike (so a name of two-byte é is cut back to its ASCII start).
TEST(NewFileName, BesideTheTargetMarkedAndShortEnough) {
  const std::string longName = std::string(3, 'a') + [] {
    std::string e;
    for (int i = 0; i < 125; ++i) e += "\xC3\xA9";
    return e;
  }();
  const struct {
    std::string target;
    std::string folder;  // of the new file, as given
    std::string kept;    // of the target's own name
  } cases[] = {
      {"dst.bin", "", "dst.bin"},
      {"sub/dst.bin", "sub/", "dst.bin"},
      {"/abs/sub/dst.bin.md5", "/abs/sub/", "dst.bin.md5"},
      {longName, "", "aaa"},
      {std::string(250, 'n'), "", std::string(240, 'n')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    CnxString first, second;
    NewFileName(c.target.c_str(), 0, first);
    NewFileName(c.target.c_str(), 1, second);
    const std::string name = first.GetString();
    const std::string prefix = c.folder + "." + c.kept + ".dupsum-";
    ASSERT_EQ(prefix.size() + 6, name.size()) << name;
    EXPECT_EQ(prefix, name.substr(0, prefix.size()));
    EXPECT_EQ(std::string::npos, name.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz",
                                                        prefix.size()));
    EXPECT_LE(name.size() - c.folder.size(), 255u);
    EXPECT_NE(name, std::string(second.GetString()));
  }
}

}  // namespace
