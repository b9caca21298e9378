// What a terminal is sent on POSIX, by the converter itself: glibc's iconv
// from code page 932, held-back halves of characters, inserted bytes.
#include "platform/posix/console_posix.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// "コピー元: 写真\n" in Shift_JIS, in UTF-8 and in EUC-JP.
const std::string kSjis = "\x83\x52\x83\x73\x81\x5b\x8c\xb3: \x8e\xca\x90\x5e\n";
const std::string kUtf8 = "コピー元: 写真\n";
const std::string kEucJp = "\xa5\xb3\xa5\xd4\xa1\xbc\xb8\xb5: \xbc\xcc\xbf\xbf\n";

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

TEST(TerminalText, ConvertsTheProgramsTextCutAnywhere) {
  const struct {
    const char* codeset;
    std::string expected;
  } cases[] = {{"UTF-8", kUtf8}, {"utf8", kUtf8}, {"EUC-JP", kEucJp}};
  for (const auto& c : cases) {
    for (size_t cut = 0; cut <= kSjis.size(); ++cut) {
      CnxTerminalText text;
      ASSERT_EQ(1, text.Open(c.codeset)) << c.codeset;
      const std::string first = Program(text, kSjis.substr(0, cut));
      const std::string second = Program(text, kSjis.substr(cut));
      EXPECT_EQ(c.expected, first + second) << c.codeset << ", cut at " << cut;
      // Nothing is sent before its character is whole.
      EXPECT_EQ(0u, c.expected.compare(0, first.size(), first)) << c.codeset << " " << cut;
    }
  }
}

TEST(TerminalText, WhatCannotBeConvertedGoesUnchanged) {
  const struct {
    const char* codeset;  // the terminal's
    std::string in, out;
  } cases[] = {
      // The C locale's ASCII: the Japanese characters stay Shift_JIS.
      {"ANSI_X3.4-1968", kSjis, kSjis},
      {"ANSI_X3.4-1968", "A\x83\x52" "B\n", "A\x83\x52" "B\n"},
      // A lead byte without a valid second byte goes alone; the line feed
      // after it is still a line feed.
      {"UTF-8", "\x83\n\x83\x52", "\x83\nコ"},
      {"UTF-8", "\xa0" "A", "\xa0" "A"},
  };
  for (const auto& c : cases) {
    CnxTerminalText text;
    ASSERT_EQ(1, text.Open(c.codeset));
    EXPECT_EQ(c.out, Program(text, c.in)) << c.codeset;
  }

  // No conversion: Shift_JIS terminals, and sets iconv does not know.
  for (const char* codeset : {"SHIFT_JIS", "sjis", "CP932", "WINDOWS-31J", "no-such-set"}) {
    CnxTerminalText text;
    EXPECT_EQ(0, text.Open(codeset)) << codeset;
    EXPECT_EQ(kSjis, Program(text, kSjis.substr(0, 3)) + Program(text, kSjis.substr(3)))
        << codeset;
    EXPECT_EQ("?[2J", Inserted(text, "\x1b[2J")) << codeset;
  }
}

TEST(TerminalText, InsertedBytesPassWithTheirControlCharactersShown) {
  CnxTerminalText text;
  ASSERT_EQ(1, text.Open("UTF-8"));
  // Already in the terminal's encoding: converting them would garble them.
  EXPECT_EQ("写真?[31m.txt?", Inserted(text, "写真\x1b[31m.txt\n"));

  // Half a character held back does not wait for text from outside.
  std::string out = Program(text, "a\x83");
  EXPECT_EQ("a", out);
  EXPECT_EQ("\x83x", Inserted(text, "x"));

  out = Program(text, "b\x83");
  text.Flush(&out);
  EXPECT_EQ("b\x83", out);
  EXPECT_EQ("\n", Program(text, "\n"));
}

}  // namespace
