// What a console is sent, by the converter itself: UTF-16 from code page 932
// and from the inserted text's code page, held-back halves of characters,
// line ends as text mode writes them, '?' for all that cannot be shown.
#include "platform/windows/console.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"

namespace {

// "コピー元: 写真\n" in Shift_JIS, and as the console is sent it.
const std::string kSjis = "\x83\x52\x83\x73\x81\x5b\x8c\xb3: \x8e\xca\x90\x5e\n";
const std::wstring kWide = L"\x30b3\x30d4\x30fc\x5143: \x5199\x771f\r\n";

std::wstring Put(CnxConsoleText& text, CnxTextOrigin origin, const std::string& bytes) {
  std::wstring out;
  text.Put(origin, bytes.data(), bytes.size(), &out);
  return out;
}

TEST(ConsoleText, ConvertsTheProgramsTextCutAnywhere) {
  for (size_t cut = 0; cut <= kSjis.size(); ++cut) {
    CnxConsoleText text;
    ASSERT_EQ(1, text.Open(CP_ACP));
    const std::wstring first = Put(text, kCnxProgramText, kSjis.substr(0, cut));
    const std::wstring second = Put(text, kCnxProgramText, kSjis.substr(cut));
    EXPECT_EQ(kWide, first + second) << "cut at " << cut;
    EXPECT_EQ(0, kWide.compare(0, first.size(), first)) << "cut at " << cut;
    std::wstring held;
    text.Flush(&held);
    EXPECT_EQ(L"", held);
  }
  CnxConsoleText text;
  EXPECT_EQ(L"a\r\r\n", Put(text, kCnxProgramText, "a\r\n"));  // as text mode writes it
  // Bytes that are no character of code page 932: the system would make
  // 0x80 U+0080, a C1 control.
  EXPECT_EQ(L"????A", Put(text, kCnxProgramText, "\x80\xa0\xfd\xff" "A"));
  EXPECT_EQ(L"?\r\n", Put(text, kCnxProgramText, "\x83\n"));
}

TEST(ConsoleText, InsertedTextFromItsCodePageWithWhatIsNotPrintableShown) {
  const struct {
    unsigned int codePage;
    std::string in;
    std::wstring out;
  } cases[] = {
      {1252, "a\x1b[31mb\n\x7f", L"a?[31mb??"},
      {1252, "\x83R\x9b", L"\x0192R\x203a"},  // in code page 932 the first two would be one
      // Code page 1252 leaves these five bytes unassigned; the system makes
      // them C1 controls.
      {1252, "\x81\x8d\x8f\x90\x9d" "A", L"?????A"},
      {932, "\x8e\xca\x90\x5e", L"\x5199\x771f"},
      // C1 controls in UTF-8, the ANSI code page that Windows may be set to.
      {65001, "a\xc2\x9b" "2J\xc2\x9d" "0;t\x07", L"a?2J?0;t?"},
      // A code page the system does not have: ASCII only.
      {54321, "a\xe5\x86\x99\x1b", L"a????"},
  };
  for (const auto& c : cases) {
    CnxConsoleText text;
    text.Open(c.codePage);
    EXPECT_EQ(c.out, Put(text, kCnxInsertedText, c.in)) << c.codePage << " " << c.in;
  }

  // Every character of the first 256 code points: only the printable reach
  // the console.
  CnxConsoleText text;
  text.Open(65001);
  for (int u = 1; u < 256; ++u) {
    wchar_t w = static_cast<wchar_t>(u);
    char utf8[4];
    const int n = WideCharToMultiByte(CP_UTF8, 0, &w, 1, utf8, sizeof utf8, nullptr, nullptr);
    ASSERT_GT(n, 0);
    const bool printable = u >= 0x20 && u != 0x7F && !(u >= 0x80 && u <= 0x9F);
    EXPECT_EQ(std::wstring(1, printable ? w : L'?'),
              Put(text, kCnxInsertedText, std::string(utf8, static_cast<size_t>(n))))
        << u;
  }
}

TEST(ConsoleText, ACharacterHeldBackDoesNotWaitForInsertedText) {
  CnxConsoleText text;
  text.Open(1252);
  EXPECT_EQ(L"a", Put(text, kCnxProgramText, "a\x83"));
  EXPECT_EQ(L"?x", Put(text, kCnxInsertedText, "x"));

  std::wstring out = Put(text, kCnxProgramText, "b\x83");
  text.Flush(&out);
  EXPECT_EQ(L"b?", out);
  EXPECT_EQ(L"\r\n", Put(text, kCnxProgramText, "\n"));
}

// The progress line's columns on a console: two for a full-width character,
// none for a control.
TEST(ConsoleText, Columns) {
  const struct {
    std::wstring text;
    size_t columns;
  } cases[] = {
      {L"\x5199\x771f.txt", 8},                     // 写真.txt
      {L"\x30b3\x30d4\x30fc\x4e2d 12%", 12},        // コピー中 12%
      {L"\xff71\xff9f", 2},                         // half-width katakana
      {L"\x3000\xff01\xffe5", 6},                   // the full-width forms
      {L"\xd840\xdc0b", 2},                         // an ideograph beyond the first plane
      {L"a\x1b\r\x85", 1},
      {L"\x00e9\x0416", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.columns, ConsoleColumns(c.text.data(), c.text.size())) << c.columns;
  }
}

}  // namespace
