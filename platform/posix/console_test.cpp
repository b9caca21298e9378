// What a terminal is sent on POSIX, by the converter itself: glibc's iconv
// from code page 932 and the C library's own decoding of inserted text in
// the locale, held-back halves of characters, '?' for all that cannot be
// shown.
#include "platform/posix/console.h"

#include <gtest/gtest.h>

#include <locale.h>

#include <string>

namespace {

// "コピー元: 写真\n" in Shift_JIS, in UTF-8, in EUC-JP, and where only ASCII
// can be shown.
const std::string kSjis = "\x83\x52\x83\x73\x81\x5b\x8c\xb3: \x8e\xca\x90\x5e\n";
const std::string kUtf8 = "コピー元: 写真\n";
const std::string kEucJp = "\xa5\xb3\xa5\xd4\xa1\xbc\xb8\xb5: \xbc\xcc\xbf\xbf\n";
const std::string kAscii = "????: ??\n";

std::string Program(CnxTerminalText& text, const std::string& bytes) {
  std::string out;
  text.Put(kCnxProgramText, bytes.data(), bytes.size(), &out);
  return out;
}

std::string Inserted(CnxTerminalText& text, const std::string& bytes) {
  std::string out;
  text.Put(kCnxInsertedText, bytes.data(), bytes.size(), &out);
  return out;
}

bool HasC1(const std::string& bytes, bool utf8) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (!utf8 && b >= 0x80 && b <= 0x9F) return true;
    if (utf8 && b == 0xC2 && i + 1 < bytes.size() &&
        static_cast<unsigned char>(bytes[i + 1]) <= 0x9F) {
      return true;
    }
  }
  return false;
}

TEST(TerminalText, ConvertsTheProgramsTextCutAnywhere) {
  const struct {
    const char* codeset;
    int opened;
    std::string expected;
  } cases[] = {
      {"UTF-8", 1, kUtf8},
      {"utf8", 1, kUtf8},
      {"EUC-JP", 1, kEucJp},
      {"SHIFT_JIS", 1, kSjis},  // as it is
      {"sjis", 1, kSjis},
      {"CP932", 1, kSjis},
      {"WINDOWS-31J", 1, kSjis},
      // The C locale's ASCII and Latin-1 cannot hold Japanese.
      {"ANSI_X3.4-1968", 1, kAscii},
      {"ISO-8859-1", 1, kAscii},
      // A set iconv does not know: only ASCII is sure to be shown right.
      {"no-such-set", 0, kAscii},
  };
  for (const auto& c : cases) {
    for (size_t cut = 0; cut <= kSjis.size(); ++cut) {
      CnxTerminalText text;
      ASSERT_EQ(c.opened, text.Open(c.codeset)) << c.codeset;
      const std::string first = Program(text, kSjis.substr(0, cut));
      const std::string second = Program(text, kSjis.substr(cut));
      EXPECT_EQ(c.expected, first + second) << c.codeset << ", cut at " << cut;
      // Nothing is sent before its character is whole.
      EXPECT_EQ(0u, c.expected.compare(0, first.size(), first)) << c.codeset << " " << cut;
    }
  }
  CnxTerminalText unopened;
  EXPECT_EQ(kAscii, Program(unopened, kSjis));
}

TEST(TerminalText, WhatTheSetCannotHoldIsOneQuestionMarkPerCharacter) {
  const struct {
    const char* codeset;  // the terminal's
    std::string in, out;
  } cases[] = {
      {"ANSI_X3.4-1968", "A\x83\x52" "B\n", "A?B\n"},
      {"ISO-8859-1", "\xb1\x81\x45" "A", "??A"},  // half-width katakana, a middle dot
      // A lead byte without a valid second byte is one character; the line
      // feed after it is still a line feed.
      {"UTF-8", "\x83\n\x83\x52", "?\nコ"},
      // Bytes that are no character of code page 932, and a code it leaves
      // unassigned.
      {"UTF-8", "\x80\xa0\xfd\xfe\xff" "A", "?????A"},
      {"UTF-8", "\x85\x40" "A", "?A"},
      {"SHIFT_JIS", "\x80\xa0\xfd" "A\x83\x52", "???A\x83\x52"},
      // A '?' goes in the initial shift state of a stateful set.
      {"ISO-2022-JP", "A\x83\x52\x80" "B\x83\x52", "A\x1b$B%3\x1b(B?B\x1b$B%3\x1b(B"},
  };
  for (const auto& c : cases) {
    CnxTerminalText text;
    ASSERT_EQ(1, text.Open(c.codeset));
    EXPECT_EQ(c.out, Program(text, c.in)) << c.codeset;
  }
}

TEST(TerminalText, NoProgramTextMakesAC1Control) {
  // Every byte, and every pair of bytes, as program text.
  for (const char* codeset : {"ISO-8859-1", "ANSI_X3.4-1968", "UTF-8", "no-such-set"}) {
    const bool utf8 = std::string(codeset) == "UTF-8";
    CnxTerminalText text;
    text.Open(codeset);
    for (int a = 0; a < 256; ++a) {
      for (int b = -1; b < 256; ++b) {
        std::string in(1, static_cast<char>(a));
        if (b >= 0) in.push_back(static_cast<char>(b));
        std::string out = Program(text, in);
        text.Flush(&out);
        ASSERT_FALSE(HasC1(out, utf8)) << codeset << " " << a << " " << b;
      }
    }
  }
}

// Inserted text is decoded in the process's locale, as the command sets it
// from the environment.
class InsertedText : public testing::Test {
 protected:
  void SetUp() override { saved_ = setlocale(LC_CTYPE, nullptr); }
  void TearDown() override { setlocale(LC_CTYPE, saved_.c_str()); }

  std::string saved_;
};

TEST_F(InsertedText, IsShownAsLsQShowsIt) {
  const struct {
    const char* locale;
    std::string in, out;
  } cases[] = {
      // Printable characters keep their bytes; converting them would garble
      // them.
      {"C.UTF-8", "写真\x1b[31m.txt\n", "写真?[31m.txt?"},
      {"C.UTF-8", "a\xc2\xa0z", "a\xc2\xa0z"},  // a no-break space is printable
      // C1 controls: CSI and OSC in UTF-8, and as raw bytes.
      {"C.UTF-8", "a\xc2\x9b" "2J\xc2\x9d" "0;t\x07", "a?2J?0;t?"},
      {"C.UTF-8", "\x9b" "2J\x9d\x90\x85", "?2J???"},
      {"C.UTF-8", "\x7f", "?"},
      // Each byte of an invalid or incomplete sequence.
      {"C.UTF-8", "\xe5\x86" "A", "??A"},
      {"C.UTF-8", "A\xe5\x86", "A??"},
      {"C.UTF-8", "\xc0\xaf", "??"},              // overlong
      {"C.UTF-8", "\xed\xa0\x80", "???"},         // a surrogate
      // glibc decodes a code above U+10FFFF as one character, not printable.
      {"C.UTF-8", "\xf4\x90\x80\x80", "?"},
      // A name in Shift_JIS (写真.txt): valid UTF-8 where it happens to be.
      {"C.UTF-8", "\x8e\xca\x90\x5e.txt", "?\xca\x90^.txt"},
      // The C locale's set is ASCII.
      {"C", "写.txt", "???.txt"},
      {"C", "a\x1b]0;t\x07\x9b", "a?]0;t??"},
  };
  for (const auto& c : cases) {
    ASSERT_NE(nullptr, setlocale(LC_CTYPE, c.locale)) << c.locale;
    CnxTerminalText text;
    EXPECT_EQ(c.out, Inserted(text, c.in)) << c.locale << " " << c.in;
  }
}

TEST_F(InsertedText, NoByteReachesTheTerminalUnlessPrintable) {
  for (const char* locale : {"C.UTF-8", "C"}) {
    ASSERT_NE(nullptr, setlocale(LC_CTYPE, locale));
    CnxTerminalText text;
    for (int b = 1; b < 256; ++b) {
      const std::string out = Inserted(text, std::string(1, static_cast<char>(b)));
      const std::string expected(1, b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '?');
      EXPECT_EQ(expected, out) << locale << " " << b;
    }
  }
  ASSERT_NE(nullptr, setlocale(LC_CTYPE, "C.UTF-8"));
  CnxTerminalText text;
  for (int b = 0x80; b <= 0x9F; ++b) {
    const std::string c1 = {'\xc2', static_cast<char>(b)};
    EXPECT_EQ("?", Inserted(text, c1)) << b;
  }
}

TEST_F(InsertedText, ACharacterHeldBackDoesNotWaitForIt) {
  ASSERT_NE(nullptr, setlocale(LC_CTYPE, "C.UTF-8"));
  CnxTerminalText text;
  ASSERT_EQ(1, text.Open("UTF-8"));
  EXPECT_EQ("a", Program(text, "a\x83"));
  EXPECT_EQ("?x", Inserted(text, "x"));

  std::string out = Program(text, "b\x83");
  text.Flush(&out);
  EXPECT_EQ("b?", out);
  EXPECT_EQ("\n", Program(text, "\n"));
}

// The progress line's columns, in the locale's set: two for a full-width
// character, none for a control, one for each byte that is no character.
TEST_F(InsertedText, ColumnsAsTheTerminalTakesThem) {
  const struct {
    const char* locale;
    std::string text;
    size_t columns;
  } cases[] = {
      {"C.UTF-8", "写真.txt", 8},
      {"C.UTF-8", "コピー中 12%", 12},
      {"C.UTF-8", "\xef\xbd\xb1", 1},  // a half-width katakana
      {"C.UTF-8", "a\x1b[K", 3},        // the escape itself takes none
      {"C.UTF-8", "\xff\xe5\x86", 3},  // invalid and incomplete
      {"C", "12% ????", 8},
      {"C", "\xe5\x86\x99", 3},
  };
  for (const auto& c : cases) {
    ASSERT_NE(nullptr, setlocale(LC_CTYPE, c.locale)) << c.locale;
    EXPECT_EQ(c.columns, TerminalColumns(c.text.data(), c.text.size())) << c.locale << " " << c.text;
  }
}

}  // namespace
