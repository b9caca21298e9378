// dupcheck in process: its reading of digest lines, the file each entry
// stands for, and runs whose reads of the medium fail or are refused through
// the system-call seam (natively and as the Windows program under wine).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "check/check.h"
#include "check/messages.h"
#include "platform/testing/fault_injection.h"
#include "platform/win32.h"
#include "tests/md5_of.h"
#include "tests/scratch_folder.h"
#include "tests/test_files.h"

namespace fs = std::filesystem;

namespace {

// Tables of cases drive dupcheck's line parser and name rule directly, and its whole run through
// RunDupcheck with faults put under chosen opens and reads. The parser and the name rule are
// compared with literal results. The runs work from a scratch folder, capture standard output, and
// compare its beginning and the exit code. Their expected lines come from the program's own
// printing functions, through Printed, and from the system's text, through SystemText, so the runs
// settle which lines appear and in what order, not their wording. Expected text is built only
// after a run's capture has ended, since googletest allows one capture of standard output at a
// time.
struct LineCase {
  const char* what;
  std::string line;
  CnxDigestLine kind;
  // Null in the rows of other kinds, where the loop leaves before comparing it: a null pointer
  // must not be compared with a std::string.
  const char* hex;   // kCnxEntryLine
  std::string name;  // kCnxEntryLine
  // Rows that leave this out are read by md5sum's looser rules, which drop a final carriage return
  // and skip blanks before the digest.
  CnxDigestFormat format = kCnxMd5sumLines;
};

// Lower case, because ReadHex lower-cases what it reads: the row with upper-case digits must give
// this same text.
const char kHex[] = "c1291f9951edde069e1ee6aedaa5404c";
const std::string kHexText = kHex;

TEST(DigestLine, IsReadInEitherFormat) {
  // The bad digests fail at different steps. With 31 digits, the 32nd character is a blank, which
  // HexValue refuses. With 40, ReadHex takes the first 32 and the line is refused because a '0'
  // stands where the blank should.
  const LineCase cases[] = {
      {"dupsum's line", kHexText + " archive/photos.tar", kCnxEntryLine, kHex, "archive/photos.tar"},
      {"md5sum's text mode", kHexText + "  a b.txt", kCnxEntryLine, kHex, "a b.txt"},
      {"md5sum's binary mode", kHexText + " *a.bin", kCnxEntryLine, kHex, "a.bin"},
      {"upper-case digits", "C1291F9951EDDE069E1EE6AEDAA5404C  a", kCnxEntryLine, kHex, "a"},
      {"a carriage return before the line feed", kHexText + "  a\r", kCnxEntryLine, kHex, "a"},
      {"escaped: backslash, line feed, carriage return",
       "\\" + kHexText + "  x\\\\y\\nz\\r", kCnxEntryLine, kHex, "x\\y\nz\r"},
      {"a backslash unescaped is part of the name", kHexText + "  dir\\x", kCnxEntryLine, kHex,
       "dir\\x"},
      {"a name beginning with a blank after md5sum's mode", kHexText + "   x", kCnxEntryLine,
       kHex, " x"},
      {"dupsum's comment", "//    現在時刻: Sat, 28 Jan 2006", kCnxCommentLine, nullptr, ""},
      {"the empty line", "", kCnxCommentLine, nullptr, ""},
      {"an escape md5sum does not write", "\\" + kHexText + "  a\\t", kCnxBadLine, nullptr, ""},
      {"a backslash at the end of an escaped name", "\\" + kHexText + "  a\\", kCnxBadLine,
       nullptr, ""},
      {"no name", kHexText + "  ", kCnxBadLine, nullptr, ""},
      {"31 digits", kHexText.substr(1) + "  a", kCnxBadLine, nullptr, ""},
      {"a SHA-1 (40 digits)", kHexText + "01234567  a", kCnxBadLine, nullptr, ""},
      {"a digit that is none", "g" + kHexText.substr(1) + "  a", kCnxBadLine, nullptr, ""},
      {"a tab for the blank", kHexText + "\ta", kCnxEntryLine, kHex, "a"},
      {"blanks and tabs before the digest", " \t " + kHexText + "  a", kCnxEntryLine, kHex, "a"},
      {"the tagged form", "MD5 (a b) = " + kHexText, kCnxEntryLine, kHex, "a b"},
      {"the tagged form, \") = \" in the name", "MD5 (a) = b) = " + kHexText, kCnxEntryLine,
       kHex, "a) = b"},
      {"the tagged form escaped", "\\MD5 (a\\nb) = " + kHexText, kCnxEntryLine, kHex, "a\nb"},
      {"the tagged form with no name", "MD5 () = " + kHexText, kCnxBadLine, nullptr, ""},
      {"the tagged form of another digest", "SHA1 (a) = " + kHexText, kCnxBadLine, nullptr, ""},
      {"the tagged form, 31 digits", "MD5 (a) = " + kHexText.substr(1), kCnxBadLine, nullptr, ""},
      {"blanks alone", "  \t", kCnxCommentLine, nullptr, ""},
      // Below dupsum's title: each name exactly as dupsum wrote it.
      {"dupsum's: a name beginning with '*'", kHexText + " *x", kCnxEntryLine, kHex, "*x",
       kCnxDupsumLines},
      {"dupsum's: a name beginning with a blank", kHexText + "  x", kCnxEntryLine, kHex, " x",
       kCnxDupsumLines},
      {"dupsum's: a name ending in a carriage return", kHexText + " y\r", kCnxEntryLine, kHex,
       "y\r", kCnxDupsumLines},
      {"dupsum's: escaped, a line feed in the name", "\\" + kHexText + " a\\nb\\\\c",
       kCnxEntryLine, kHex, "a\nb\\c", kCnxDupsumLines},
      {"dupsum's: a tab for the blank", kHexText + "\tx", kCnxBadLine, nullptr, "",
       kCnxDupsumLines},
      {"dupsum's: a blank before the digest", " " + kHexText + " x", kCnxBadLine, nullptr, "",
       kCnxDupsumLines},
      {"dupsum's: the tagged form", "MD5 (x) = " + kHexText, kCnxBadLine, nullptr, "",
       kCnxDupsumLines},
      {"dupsum's: its comments", "//    現在時刻: Sat, 28 Jan 2006", kCnxCommentLine, nullptr, "",
       kCnxDupsumLines},
      {"a NUL byte in the name (zeros where the medium lost the line)",
       kHexText + "  a.b" + std::string(3, '\0') + "n", kCnxBadLine, nullptr, ""},
      {"a line of zeros", std::string(40, '\0'), kCnxBadLine, nullptr, ""},
  };
  for (const LineCase& c : cases) {
    // New for each row, since ParseDigestLine fills it only for an entry line and an earlier row's
    // values could otherwise pass for this one's.
    CnxDigestEntry entry;
    // The length goes with the pointer, so that the rows holding NUL bytes reach the parser whole
    // instead of ending at the first zero.
    EXPECT_EQ(c.kind, ParseDigestLine(c.line.data(), c.line.size(), &entry, c.format)) << c.what;
    if (c.kind != kCnxEntryLine) continue;
    EXPECT_EQ(c.hex, entry.hex) << c.what;
    EXPECT_EQ(c.name, entry.name) << c.what;
  }
}

struct NameCase {
  const char* what;
  std::string digestFile;
  std::vector<std::string> names;
  // Parallel to names: checked[i] is the file expected for names[i], so both lists must have the
  // same length.
  std::vector<std::string> checked;
};

TEST(CheckedFileName, FollowsTheDigestFile) {
  // For "d/x.md5" with "old/ax", the file beside is "d/x"; the whole last component "ax" is
  // compared with "x" and differs, so the name is taken from the folder and gives "d/old/ax".
  const NameCase cases[] = {
      {"one entry: the file beside X.md5, whatever the line says", "archive/photos.tar.md5",
       {"../old/mount/photos.tar"}, {"archive/photos.tar"}},
      {"one entry named X, absolute elsewhere", "usb/a.bin.md5", {"/media/old/a.bin"},
       {"usb/a.bin"}},
      {"one entry, the suffix in capitals", "a/B.MD5", {"B"}, {"a/B"}},
      {"one entry, no folder", "x.md5", {"elsewhere/x"}, {"x"}},
      {"one entry that is not X (md5sum a.bin > sums.md5): as with several", "d/sums.md5",
       {"a.bin"}, {"d/a.bin"}},
      {"one entry that is not X, absolute: as written", "d/sums.md5", {"/abs/a.bin"},
       {"/abs/a.bin"}},
      {"one entry whose last component differs from X in case: its own name", "a/B.md5",
       {"old/b"}, {"a/old/b"}},
      {"one entry that only ends in X", "d/x.md5", {"old/ax"}, {"d/old/ax"}},
      {"several: relative to the digest file's folder, absolute as written", "d/sums.md5",
       {"a.bin", "sub/b.bin", "/abs/c.bin"}, {"d/a.bin", "d/sub/b.bin", "/abs/c.bin"}},
      {"one entry in a file not named X.md5", "d/sums.txt", {"a.bin"}, {"d/a.bin"}},
      {"one entry in a file named only .md5", "d/.md5", {"a"}, {"d/a"}},
  };
  for (const NameCase& c : cases) {
    for (size_t i = 0; i < c.names.size(); ++i) {
      // The number of names in the row stands for the number of entries in the digest file; one
      // name alone turns on the rule for X beside X.md5.
      EXPECT_EQ(c.checked[i], CheckedFileName(c.digestFile, c.names[i], c.names.size() == 1))
          << c.what;
    }
  }
}

// What a printing function prints (the texts themselves are checked from
// their UTF-8 in tests/dupcheck_test.py).
template <class Print>
std::string Printed(Print print) {
  testing::internal::CaptureStdout();
  print();
  return WithoutCR(testing::internal::GetCapturedStdout());
}

// The system's text for a fault's failure, as the program's line has it.
std::string SystemText(DWORD code, CnxFault::Errno error) {
  // The prefix takes 13 characters and its terminator: code 5 gives "[0x00000005] ".
  char prefix[32];
  snprintf(prefix, sizeof prefix, "[0x%08X] ", static_cast<unsigned>(code));
  const std::string line = CnxFaultInjection::FailureText(code, error);
  // An empty text would cut the expected line down to its code, and a comparison over that length
  // would pass without testing the text.
  EXPECT_NE("", line) << "the system has no text for " << code;
  return prefix + line;
}

// The outcome of a row's one entry; it selects the expected line, the exit code and the closing
// summary together.
enum Line { kMatched, kDiffers, kUnreadable };

struct FaultCase {
  const char* what;
  std::vector<CnxFault> faults;
  Line line;
  DWORD code;  // kUnreadable
  // Used twice: to skip a row whose errno this host does not have, and to choose the system's text
  // for an unreadable file.
  CnxFault::Errno error = CnxFault::kErrnoOfCode;
};

// A file of two chunks and a little more: the first read on this thread,
// the second and third on the reader thread.
TEST(CheckFromMedium, SaysWhatTheMediumReturned) {
  const CnxFault::Errno einval = CnxFault::kEinval;
  const FaultCase cases[] = {
      {"no fault", {}, kMatched, 0},
      {"the first read fails", {{CnxFault::kRead, CnxFault::kFail, "data.bin", 0, 1, ERROR_IO_DEVICE, 0}},
       kUnreadable, ERROR_IO_DEVICE},
      {"a read on the reader thread fails",
       {{CnxFault::kRead, CnxFault::kFail, "data.bin", 0, 3, ERROR_IO_DEVICE, 0}}, kUnreadable,
       ERROR_IO_DEVICE},
      {"the open is refused", {{CnxFault::kOpen, CnxFault::kFail, "data.bin", 0, 1, ERROR_ACCESS_DENIED, 0}},
       kUnreadable, ERROR_ACCESS_DENIED},
      {"the medium returns a byte otherwise",
       {{CnxFault::kRead, CnxFault::kFlipAt, "data.bin", 0, 1, 0, kCheckChunkSize + 17}}, kDiffers, 0},
      // Where the file system takes O_DIRECT at the open but refuses its
      // reads, the file is read through the cache after the drop.
      {"a read past the cache refused (EINVAL)",
       {{CnxFault::kRead, CnxFault::kFail, "data.bin", 0, 1, ERROR_INVALID_PARAMETER, 0, 0, nullptr,
         einval}},
       kMatched, 0, einval},
  };
  ScratchFolder scratch("dupcheck-test");
  ASSERT_FALSE(scratch.Dir().empty());
  // The size makes three reads: Asked gives a whole chunk twice, then 5000 bytes are left and are
  // asked for with up to a sector more, so that the third read comes back short and ends the file.
  const std::string data = RandomBytes(2 * kCheckChunkSize + 5000, 22);
  Make(scratch.Dir() / "data.bin", data);
  // The lines above the entry are comments, and none is dupsum's full title, so md5sum's rules
  // stay in force. As the only entry, whose last component is data.bin, it stands for the file
  // beside the digest file; no folder "elsewhere" is made.
  Make(scratch.Dir() / "data.bin.md5", "//\n// Dupsum\n//\n\n" + Md5Of(data) + " elsewhere/data.bin\n");
  WorkingIn working(scratch.Dir());
  for (const FaultCase& c : cases) {
    if (c.error != CnxFault::kErrnoOfCode && CnxFaultInjection::HostErrno(c.error) == 0) {
      continue;  // an errno of the host's: POSIX only
    }
    // Writable arrays, since argv holds char* and a string literal cannot be given as one.
    char program[] = "dupcheck", name[] = "data.bin.md5";
    char* argv[] = {program, name, nullptr};
    std::string out;
    int exitCode;
    {
      // The faults live in this block only, so Seen is asked before it closes and the expected
      // text is built after it.
      CnxFaultInjection faults(c.faults);
      testing::internal::CaptureStdout();
      exitCode = RunDupcheck(2, argv);
      out = WithoutCR(testing::internal::GetCapturedStdout());
      // The row whose refused read still ends in a match would pass even if its fault had met no
      // call; this count rules that out.
      for (size_t i = 0; i < c.faults.size(); ++i) EXPECT_LT(0, faults.Seen(i)) << c.what;
    }
    std::string line;
    switch (c.line) {
      case kMatched:
        line = Printed([] { PrintMatchedLine("data.bin"); });
        break;
      case kDiffers:
        line = Printed([] { PrintDiffersLine("data.bin"); });
        break;
      case kUnreadable:
        // Printed with no error text, which SystemText then adds, so the program's text is held
        // against the system's own for that code.
        line = Printed([] { PrintUnreadableLine("data.bin", "", 0); }) + SystemText(c.code, c.error);
        break;
    }
    const std::string before = std::string("\n") + kCheckTitleLine + "\n" +
                               Printed([] { PrintDigestFileLine("data.bin.md5"); });
    // Compared only as far as the entry's line: a note may follow a match whose reads went through
    // the cache, depending on the file system under the scratch folder.
    EXPECT_EQ(before + line, out.substr(0, before.size() + line.size())) << c.what;
    EXPECT_EQ(c.line == kMatched ? 0 : 1, exitCode) << c.what;
    const char* last = c.line == kMatched ? kSummaryAllMatched : kSummaryNotAllMatched;
    // The minimum keeps the subtraction from wrapping when the output is shorter than the summary:
    // the whole output is then compared and the check fails, where substr would otherwise throw.
    EXPECT_EQ(last, out.substr(out.size() - std::min(out.size(), strlen(last)))) << c.what;
  }
}

// A digest file read one block at a time: what came before a failed read of
// it is checked, then the failure is said, with the system's text.
TEST(DigestFile, FailingMidwayKeepsWhatCameBefore) {
  ScratchFolder scratch("dupcheck-test");
  ASSERT_FALSE(scratch.Dir().empty());
  const std::string data = RandomBytes(5000, 23);
  Make(scratch.Dir() / "small.bin", data);
  // 32 digits, two blanks, nine characters of name and a line feed make 44 bytes. Two entries fill
  // the first 88, and the comment line of 70,003 bytes puts the third at offset 70,091, past the
  // 65,536 of the first block.
  const std::string entry = Md5Of(data) + "  small.bin\n";
  // Its first read of 64 KiB holds the two entries; the third is beyond it.
  Make(scratch.Dir() / "list.md5", entry + entry + "//" + std::string(70000, 'x') + "\n" + entry);
  WorkingIn working(scratch.Dir());
  char program[] = "dupcheck", name[] = "list.md5";
  char* argv[] = {program, name, nullptr};
  std::string out;
  int exitCode;
  {
    // CheckDigestFile reads two entries ahead, both from the first block, and checks them. Looking
    // for a third, the reader uses up that block inside the long comment, and its next read is the
    // one that fails.
    CnxFaultInjection faults({CnxFault::Read("list.md5").Nth(2).Fails(ERROR_IO_DEVICE)});
    testing::internal::CaptureStdout();
    exitCode = RunDupcheck(2, argv);
    out = WithoutCR(testing::internal::GetCapturedStdout());
    EXPECT_EQ(2, faults.Seen(0)) << "its second read failed";
  }
  const std::string matched = Printed([] { PrintMatchedLine("small.bin"); });
  // The file listed twice is checked and printed twice. A third matched line would stand where the
  // unreadable line is expected and fail the comparison.
  const std::string expected =
      std::string("\n") + kCheckTitleLine + "\n" +
      Printed([] { PrintDigestFileLine("list.md5"); }) + matched + matched +
      Printed([] { PrintUnreadableLine("list.md5", "", 0); }) +
      SystemText(ERROR_IO_DEVICE, CnxFault::kErrnoOfCode);
  EXPECT_EQ(expected, out.substr(0, expected.size()));
  // Both entries matched, yet the digest file's own failure is counted as unreadable and decides
  // the exit code.
  EXPECT_EQ(1, exitCode);
}

}  // namespace
