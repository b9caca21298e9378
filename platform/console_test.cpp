// The console's common part: how code page 932 text is cut into characters,
// the typed calls' bytes on a file, and the progress line's logic.
#include "platform/console_output.h"

#include "platform/console.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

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

// Standard error that is not a terminal gets the bytes of the text as they
// were printed, the Shift_JIS of the program's text included, and nothing of
// it reaches standard output.
TEST(ConsoleError, GoesToStandardErrorOnly) {
  fflush(stdout);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ConsoleErrorText("error: \x83\x52");
  ConsoleErrorInserted("name");
  ConsoleErrorInserted("-\0-", 3);
  ConsoleErrorNumbers(" %d %.2f%%\n", 7, 0.126);
  fflush(stderr);
  std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  err.erase(std::remove(err.begin(), err.end(), '\r'), err.end());  // text mode on Windows
  EXPECT_EQ(std::string("error: \x83\x52name-\0- 7 0.13%\n", 25), err);
  EXPECT_EQ("", out);
}

// A file gets each call's bytes in order: the program's text as it stands
// (a '%' in it is a '%'), inserted text as it came, numbers as printf makes
// them, however long.
TEST(Console, AFileGetsTheBytesInOrder) {
  const std::string longName(1000, 'n');
  fflush(stdout);
  testing::internal::CaptureStdout();
  ConsoleText("100% \x83\x52\n");
  ConsoleInserted(longName.c_str());
  ConsoleInserted("abc", 2);
  ConsoleNumbers("[0x%08X] %s %5.1f|%-3d|\n", 0x70u, longName.c_str(), 2.25, 4);
  EXPECT_EQ(0, ConsoleShowsProgress());
  const char* const forms[] = {"progress"};
  ConsoleProgress(forms, 1);  // nothing at all for a file
  ConsoleEndProgress();
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
  EXPECT_EQ("100% \x83\x52\n" + longName + "ab[0x00000070] " + longName + "   2.2|4  |\n", out);
}

// The progress line, on a system whose terminals are records: each
// character a column (a Shift_JIS pair two, as a full-width character
// takes), the blanking of n columns written "<n>".
struct Screen {
  bool outputIsTerminal = true;
  bool errorIsTerminal = true;
  int width = 20;
  std::string terminal;  // both streams' terminal text, standard error's in {}
  std::string files;     // the bytes of files and pipes, standard error's in {}
};

Screen* screen = nullptr;

class FakeSystem {
 public:
  typedef std::string Output;
  struct Text {
    void Put(CnxTextOrigin, const char* bytes, size_t length, std::string* out) {
      out->append(bytes, length);
    }
    void Flush(std::string*) {}
  };

  explicit FakeSystem(CnxStandardStream stream) : error_(stream == kCnxStandardError) {}

  int Open(Text*) { return (error_ ? screen->errorIsTerminal : screen->outputIsTerminal) ? 1 : 0; }
  void Write(const std::string& text) { screen->terminal += error_ ? "{" + text + "}" : text; }
  void Pass(const char* bytes, size_t length) {
    const std::string text(bytes, length);
    screen->files += error_ ? "{" + text + "}" : text;
  }
  int Width() { return screen->width; }
  size_t Columns(const std::string& text) { return text.size(); }
  void Blank(std::string* out, size_t columns) { *out += "<" + std::to_string(columns) + ">"; }
  bool EraseRowsAbove(std::string* out, size_t rows) {
    *out += "^" + std::to_string(rows);
    return true;
  }

 private:
  const bool error_;
};

class ProgressLine : public testing::Test {
 protected:
  ProgressLine() { screen = &screen_; }
  ~ProgressLine() override { screen = nullptr; }

  void Progress(CnxConsole<FakeSystem>& console, std::vector<const char*> forms) {
    console.Progress(forms.data(), forms.size());
  }
  void Text(CnxConsole<FakeSystem>& console, CnxStandardStream stream, const std::string& text) {
    console.Put(stream, kCnxProgramText, text.data(), text.size());
  }

  Screen screen_;
};

// "漢" in Shift_JIS: two bytes, two columns.
#define KAN "\x8a\xbf"

TEST_F(ProgressLine, TheFirstFormThatFitsElseTheLastCut) {
  const std::string eighty(80, 'x');
  const struct {
    int width;
    std::vector<const char*> forms;
    std::string shown;
  } cases[] = {
      // The width less one column: 19 of 20.
      {20, {"0123456789012345678", "short"}, "0123456789012345678"},
      {20, {"01234567890123456789", "short"}, "short"},
      {20, {"01234567890123456789", "01234567890123456789x", "s"}, "s"},
      {20, {KAN KAN KAN KAN KAN KAN KAN KAN KAN "A"}, KAN KAN KAN KAN KAN KAN KAN KAN KAN "A"},
      // Cut to the width, never inside a character.
      {20, {"a long form, too long", "01234567890123456789xyz"}, "0123456789012345678"},
      {20, {"0123456789012345678" KAN}, "0123456789012345678"},
      {20, {"012345678901234567" KAN "z"}, "012345678901234567"},
      {20, {KAN KAN KAN KAN KAN KAN KAN KAN KAN KAN}, KAN KAN KAN KAN KAN KAN KAN KAN KAN},
      // A lead byte that ends the form is a character of its own.
      {20, {"ab\x8a"}, "ab\x8a"},
      // A width the system does not know: 80 columns.
      {0, {eighty.c_str(), "79"}, "79"},
      {1, {"a"}, ""},
  };
  for (const auto& c : cases) {
    Screen screen;
    screen.width = c.width;
    ::screen = &screen;
    {
      CnxConsole<FakeSystem> console;
      EXPECT_EQ(1, console.ShowsProgress());
      Progress(console, c.forms);
      const std::string expected = c.shown.empty() ? "" : "\r" + c.shown;
      EXPECT_EQ(expected, screen.terminal) << c.width << " " << c.forms[0];
      EXPECT_EQ(c.shown.empty() ? 0 : 1, console.ProgressShown());
    }
    EXPECT_EQ("", screen.files);
  }
  ::screen = &screen_;
}

TEST_F(ProgressLine, OverwritesItselfAndGoesBeforeOtherText) {
  {
    CnxConsole<FakeSystem> console;
    Text(console, kCnxStandardOutput, "header\n");
    Progress(console, {"twelve chars"});
    Progress(console, {"longer: fourteen"});
    Progress(console, {"short"});                      // the rest of the longer one blanked
    Text(console, kCnxStandardOutput, "line\n");       // erased first
    Text(console, kCnxStandardOutput, "more\n");       // nothing left to erase
    Progress(console, {"again"});
    Text(console, kCnxStandardError, "error\n");       // erased on standard output first
    Progress(console, {"end"});
    console.EndProgress();
    console.EndProgress();
    Progress(console, {"at exit"});
  }
  EXPECT_EQ(
      "header\n\rtwelve chars\rlonger: fourteen\rshort<11>\r<5>line\nmore\n\ragain\r<5>{error\n}"
      "\rend\r<3>\rat exit\r<7>",
      screen_.terminal);
  EXPECT_EQ("", screen_.files);
}

// A terminal narrowed since the line was drawn wraps it again: every row it
// takes now is erased, the one under the cursor ("<n>") and those above
// ("^n"), before the next line and at its end.
TEST_F(ProgressLine, ALineANarrowedTerminalWrapsIsErasedWhole) {
  {
    CnxConsole<FakeSystem> console;
    Progress(console, {"twelve chars"});  // 12 columns, one row of 20
    screen_.width = 5;                    // now rows of 5, 5 and 2
    Progress(console, {"a"});
    screen_.width = 20;
    Progress(console, {"b"});
    Progress(console, {"eleven char"});
    screen_.width = 10;                   // rows of 10 and 1
    console.EndProgress();
  }
  EXPECT_EQ("\rtwelve chars\r<2>^2a\rb\releven char\r<1>^1", screen_.terminal);
}

TEST_F(ProgressLine, StandardErrorToAFileStillErasesIt) {
  screen_.errorIsTerminal = false;
  {
    CnxConsole<FakeSystem> console;
    Progress(console, {"copying"});
    Text(console, kCnxStandardError, "error\n");
    Text(console, kCnxStandardOutput, "done\n");
  }
  EXPECT_EQ("\rcopying\r<7>done\n", screen_.terminal);
  EXPECT_EQ("{error\n}", screen_.files);
}

// A line that other text has begun is not overwritten: the progress waits
// for the end of the line, on either stream.
TEST_F(ProgressLine, WaitsForTheEndOfALine) {
  {
    CnxConsole<FakeSystem> console;
    Text(console, kCnxStandardOutput, "rate: ");
    Progress(console, {"p1"});
    Text(console, kCnxStandardOutput, "1\n");
    Text(console, kCnxStandardError, "half");
    Progress(console, {"p2"});
    Text(console, kCnxStandardError, "\n");
    Progress(console, {"p3"});
  }
  EXPECT_EQ("rate: 1\n{half}{\n}\rp3\r<2>", screen_.terminal);
}

// Files and pipes get no progress line and nothing erased: the bytes of
// the text alone.
TEST_F(ProgressLine, NothingForAFileOrAPipe) {
  screen_.outputIsTerminal = false;
  {
    CnxConsole<FakeSystem> console;
    EXPECT_EQ(0, console.ShowsProgress());
    Text(console, kCnxStandardOutput, "header\n");
    Progress(console, {"copying"});
    EXPECT_EQ(0, console.ProgressShown());
    Text(console, kCnxStandardError, "error\n");
    Text(console, kCnxStandardOutput, "done\n");
    console.EndProgress();
  }
  EXPECT_EQ("{error\n}", screen_.terminal);
  EXPECT_EQ("header\ndone\n", screen_.files);
}

}  // namespace
