// What a console outside code page 932 is sent, by the converter itself:
// UTF-16 from code page 932 and from the ANSI code page, held-back halves of
// characters, line ends as text mode writes them.
#include "platform/windows/console_windows.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"

namespace {

// "コピー元: 写真\n" in Shift_JIS, and as the console is sent it.
const std::string kSjis = "\x83\x52\x83\x73\x81\x5b\x8c\xb3: \x8e\xca\x90\x5e\n";
const std::wstring kWide = L"\x30b3\x30d4\x30fc\x5143: \x5199\x771f\r\n";

std::wstring Put(CnxConsoleText& text, CnxTextOrigin origin, const std::string& bytes) {
  std::wstring out;
  EXPECT_EQ(1, text.Put(origin, bytes.data(), bytes.size(), &out));
  return out;
}

TEST(ConsoleText, ConvertsTheProgramsTextCutAnywhere) {
  for (size_t cut = 0; cut <= kSjis.size(); ++cut) {
    CnxConsoleText text;
    const std::wstring first = Put(text, kCnxProgramText, kSjis.substr(0, cut));
    const std::wstring second = Put(text, kCnxProgramText, kSjis.substr(cut));
    EXPECT_EQ(kWide, first + second) << "cut at " << cut;
    EXPECT_EQ(0, kWide.compare(0, first.size(), first)) << "cut at " << cut;
    EXPECT_EQ("", text.TakeHeld());
  }
  CnxConsoleText text;
  EXPECT_EQ(L"a\r\r\n", Put(text, kCnxProgramText, "a\r\n"));  // as text mode writes it
}

TEST(ConsoleText, InsertedBytesAreFromTheAnsiCodePageWithControlCharactersShown) {
  CnxConsoleText text;
  EXPECT_EQ(L"a?[31mb?", Put(text, kCnxInsertedText, "a\x1b[31mb\n"));
  if (GetACP() == 1252) {
    // In code page 932 these would be one character.
    EXPECT_EQ(L"\x0192R", Put(text, kCnxInsertedText, "\x83R"));
  }

  // Half a character held back does not wait for text from outside.
  EXPECT_EQ(L"a", Put(text, kCnxProgramText, "a\x83"));
  const std::wstring after = Put(text, kCnxInsertedText, "x");
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(L'x', after.back());
  EXPECT_EQ("", text.TakeHeld());

  EXPECT_EQ(L"b", Put(text, kCnxProgramText, "b\x83"));
  EXPECT_EQ("\x83", text.TakeHeld());
}

}  // namespace
