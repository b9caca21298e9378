// The command's pieces that a whole run cannot pin down: numbers, clock
// arithmetic, the date text and the report's figures.
#include "tool/tool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <climits>
#include <filesystem>
#include <string>

#include "platform/testing/fault_injection.h"
#include "platform/win32.h"
#include "tests/scratch_folder.h"
#include "tests/test_files.h"
#include "tool/messages.h"
#include "tool/segment_hashes.h"

namespace {

#ifdef _WIN32
const char kNullDevice[] = "NUL";
#else
const char kNullDevice[] = "/dev/null";
#endif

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

TEST(DigestDate, FixedZoneAndOneDigitDays) {
  struct tm t = {};
  t.tm_year = 2006 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 28;
  t.tm_wday = 6;
  t.tm_hour = 20;
  t.tm_min = 21;
  t.tm_sec = 59;
  CnxString out;
  FormatDigestDate(t, out);
  EXPECT_STREQ("Sat, 28 Jan 2006 20:21:59 +0900", out.GetString());

  t.tm_mday = 5;
  t.tm_mon = 11;
  t.tm_wday = 2;
  t.tm_hour = 7;
  t.tm_min = 3;
  t.tm_sec = 0;
  FormatDigestDate(t, out);
  EXPECT_STREQ("Tue, 5 Dec 2006 07:03:00 +0900", out.GetString());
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

// Runs f with standard output sent to a file and returns what it printed,
// with the line ends as text mode made them.
template <class F>
std::string CaptureStdout(F f) {
  const ScratchFolder scratch("dupsum-tool-stdout");
  const std::string path = (scratch.Dir() / "stdout").string();
  fflush(stdout);
  const int saved = dup(1);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, 1);
  close(fd);
  f();
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  return Contents(path);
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
    const std::string out = WithoutCR(CaptureStdout(
        [&] { PrintCompletionReport(c.bytes, "d41d8cd98f00b204e9800998ecf8427e", c.ms); }));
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
    const std::string out = WithoutCR(CaptureStdout([&] {
      PrintCompletionReport(5, "d41d8cd98f00b204e9800998ecf8427e", 10, throughCacheOnly);
    }));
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

TEST(SameFile, OnlyForOneFileUnderTwoNames) {
  namespace fs = std::filesystem;
  const ScratchFolder scratch("dupsum-same-file");
  const fs::path& dir = scratch.Dir();
  ASSERT_FALSE(dir.empty());
  fs::create_directories(dir / "sub");
  Make(dir / "a", "a");
  Make(dir / "b", "a");
  const std::string a = (dir / "a").string();
  const std::string viaSub = (dir / "sub" / ".." / "a").string();
  EXPECT_EQ(1, IsSameFile(a.c_str(), viaSub.c_str()));
  EXPECT_EQ(1, IsSameFile(a.c_str(), a.c_str()));
  EXPECT_EQ(0, IsSameFile(a.c_str(), (dir / "b").string().c_str()));
  EXPECT_EQ(0, IsSameFile(a.c_str(), (dir / "missing").string().c_str()));
  EXPECT_EQ(0, IsSameFile((dir / "missing").string().c_str(), a.c_str()));
  std::error_code ec;
  fs::create_hard_link(dir / "a", dir / "link", ec);
  if (!ec) {
    EXPECT_EQ(1, IsSameFile(a.c_str(), (dir / "link").string().c_str()));
  }
}

CnxFileIdentity IdentityOf(const std::string& name) {
  CnxFileIdentity identity = {0, 0, 0};
  const HANDLE h = CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
  if (h == INVALID_HANDLE_VALUE) return identity;
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileInformationByHandle(h, &information)) {
    identity = {information.dwVolumeSerialNumber, information.nFileIndexHigh,
                information.nFileIndexLow};
  }
  CloseHandle(h);
  return identity;
}

// Each field of the identity alone tells two files apart: b is shown with
// a's identity, all of it or all but one field.
TEST(SameFile, EachFieldOfTheIdentityAloneTellsTwoFilesApart) {
  const ScratchFolder scratch("dupsum-same-fields");
  ASSERT_FALSE(scratch.Dir().empty());
  const std::string a = (scratch.Dir() / "a").string();
  const std::string b = (scratch.Dir() / "b").string();
  Make(a, "a");
  Make(b, "a");
  const CnxFileIdentity ia = IdentityOf(a);
  const CnxFileIdentity ib = IdentityOf(b);

  const struct {
    const char* differs;
    DWORD volumeSerialNumber, fileIndexHigh, fileIndexLow;  // flipped in a's
    int same;
  } cases[] = {
      {"nothing", 0, 0, 0, 1},
      {"the volume serial number", 1, 0, 0, 0},
      {"the file index's high half", 0, 1, 0, 0},
      {"the file index's low half", 0, 0, 1, 0},
      {"the volume serial number's top bit", 0x80000000u, 0, 0, 0},
      {"the file index's top bit", 0, 0x80000000u, 0, 0},
  };
  for (const auto& c : cases) {
    const CnxFileIdentity shown = {ia.volumeSerialNumber ^ c.volumeSerialNumber,
                                   ia.fileIndexHigh ^ c.fileIndexHigh,
                                   ia.fileIndexLow ^ c.fileIndexLow};
    const CnxIdentityLie lie(ib, shown);
    EXPECT_EQ(c.same, IsSameFile(a.c_str(), b.c_str())) << c.differs << " differs";
    EXPECT_EQ(c.same, IsSameFile(b.c_str(), a.c_str())) << c.differs << " differs";
    EXPECT_GT(lie.Told(), 0) << "b was never shown as another when " << c.differs
                             << " differs";
  }
}

// The same comparison on open handles: a writer and a reader of one file are
// one file, of two files two; a closed handle is no file at all.
TEST(SameFile, OnOpenHandles) {
  namespace fs = std::filesystem;
  const ScratchFolder scratch("dupsum-same-handle");
  ASSERT_FALSE(scratch.Dir().empty());
  const std::string a = (scratch.Dir() / "a").string(), b = (scratch.Dir() / "b").string();
  Make(b, "b");
  CnxWinWritableFile writer;
  ASSERT_EQ(1, writer.OpenNew(a.c_str()));
  CnxWinReadableFile sameFile, otherFile, closed;
  ASSERT_EQ(1, sameFile.Open(a.c_str()));
  ASSERT_EQ(1, otherFile.Open(b.c_str()));
  EXPECT_EQ(1, CnxIsSameFile(writer.GetHandle(), sameFile.GetHandle()));
  EXPECT_EQ(0, CnxIsSameFile(writer.GetHandle(), otherFile.GetHandle()));
  EXPECT_EQ(0, CnxIsSameFile(writer.GetHandle(), closed.GetHandle()));
  EXPECT_EQ(0, CnxIsSameFile(closed.GetHandle(), closed.GetHandle()));
}

// A regular file is the one kind of file the copy replaces; a device (NUL
// on Windows, /dev/null elsewhere) and a folder are refused, the device with
// ERROR_NOT_SUPPORTED, and a name that leads nowhere is where the new file
// goes.
TEST(FileKind, OnlyARegularFileIsAFile) {
  const ScratchFolder scratch("dupsum-file-kind");
  ASSERT_FALSE(scratch.Dir().empty());
  const std::string file = (scratch.Dir() / "file").string();
  const std::string folder = (scratch.Dir() / "folder").string();
  Make(file, "x");
  std::filesystem::create_directory(folder);
  const struct {
    std::string name;
    CnxOutcome outcome;
    DWORD code;
  } cases[] = {
      {file, kCnxDone, ERROR_SUCCESS},
      {(scratch.Dir() / "missing").string(), kCnxDone, ERROR_SUCCESS},
      {(scratch.Dir() / "none" / "missing").string(), kCnxDone, ERROR_SUCCESS},
      {folder, kCnxSystemError, ERROR_ACCESS_DENIED},
      {kNullDevice, kCnxSystemError, ERROR_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0x0BADC0DEu);
    EXPECT_EQ(c.outcome, CheckRegularFile(c.name.c_str()));
    EXPECT_EQ(c.code, GetLastError());
  }
  CnxWinFileQuery device;
  ASSERT_EQ(1, device.Open(kNullDevice));
  EXPECT_EQ(kCnxNoRegularFile, CnxGetFileKind(device.GetHandle()));
  CnxWinFileQuery regular;
  ASSERT_EQ(1, regular.Open(file.c_str()));
  EXPECT_EQ(kCnxRegularFile, CnxGetFileKind(regular.GetHandle()));
}

}  // namespace
