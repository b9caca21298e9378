// The console output's formatting: printf's bytes, split by origin.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Piece {
  CnxTextOrigin origin;
  std::string bytes;
};

void Collect(void* context, CnxTextOrigin origin, const char* bytes, size_t length) {
  static_cast<std::vector<Piece>*>(context)->push_back({origin, std::string(bytes, length)});
}

std::vector<Piece> PiecesOf(const char* format, ...) {
  std::vector<Piece> pieces;
  va_list args;
  va_start(args, format);
  FormatTextPieces(format, &args, Collect, &pieces);
  va_end(args);
  return pieces;
}

std::string Joined(const std::vector<Piece>& pieces) {
  std::string all;
  for (const Piece& p : pieces) all += p.bytes;
  return all;
}

std::string Printf(const char* format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  const int n = vsnprintf(nullptr, 0, format, args);
  std::string out(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(&out[0], out.size(), format, again);
  va_end(again);
  va_end(args);
  out.resize(static_cast<size_t>(n));
  return out;
}

// Formats the arguments both ways; the bytes must be printf's own.
#define EXPECT_AS_PRINTF(...) EXPECT_EQ(Printf(__VA_ARGS__), Joined(PiecesOf(__VA_ARGS__)))

TEST(FormatTextPieces, TheBytesAreThoseOfPrintf) {
  EXPECT_AS_PRINTF("plain text\n");
  EXPECT_AS_PRINTF("%d|%5i|%-5d|%+d|% d|%05d|%.3d|%d", 42, -42, 7, 7, 7, -7, 5, INT32_MIN);
  EXPECT_AS_PRINTF("%hhd %hd %ld %lld %jd %zd %td", 300, 70000, -5L, -9223372036854775807LL - 1,
                   static_cast<intmax_t>(-3), static_cast<ptrdiff_t>(-4),
                   static_cast<ptrdiff_t>(-6));
  EXPECT_AS_PRINTF("%u %o %x %X %#x %08X %llu %zu %hhu", 4000000000u, 8u, 255u, 255u, 255u,
                   0xBADC0DEu, 18446744073709551615ULL, static_cast<size_t>(12), 257u);
  EXPECT_AS_PRINTF("%.3f %.2f %e %E %g %G %10.4f|%-10.1f|%+.0f %F", 1.5, 0.0004166, 12345.678,
                   1e-300, 0.0001, 1e20, 3.14159, 2.5, 0.5, 1e10);
  EXPECT_AS_PRINTF("%.3f %.3f %.3f %f %Lf %lf", HUGE_VAL, -HUGE_VAL, NAN, -0.0,
                   static_cast<long double>(2.25), 1.0);
  EXPECT_AS_PRINTF("%c%c%3c|%-3c|", 'a', 0x83, 'b', 'c');
  EXPECT_AS_PRINTF("%s|%10s|%-10s|%.2s|%*s|%-*.*s|%.*s|%s", "name", "name", "name", "name", 6,
                   "ab", 6, 1, "xyz", -1, "all", "");
  EXPECT_AS_PRINTF("%*d|%-*d|%*d|%.*f", -6, 1, 4, 2, 3, 3, -1, 2.5);
  EXPECT_AS_PRINTF("100%% %5.1f%%", 99.5);
  EXPECT_AS_PRINTF("%p", static_cast<void*>(nullptr));
  EXPECT_AS_PRINTF("%1000d|%-300s|", 1, "x");
}

TEST(FormatTextPieces, OnlyStringArgumentsAreInserted) {
  // "コピー元: %s\n" in Shift_JIS, with a name in UTF-8.
  const auto header = PiecesOf("\x83\x52\x83\x73\x81\x5b\x8c\xb3: %s\n", "\xe5\x86\x99.txt");
  ASSERT_EQ(3u, header.size());
  EXPECT_EQ(kCnxProgramText, header[0].origin);
  EXPECT_EQ("\x83\x52\x83\x73\x81\x5b\x8c\xb3: ", header[0].bytes);
  EXPECT_EQ(kCnxInsertedText, header[1].origin);
  EXPECT_EQ("\xe5\x86\x99.txt", header[1].bytes);
  EXPECT_EQ(kCnxProgramText, header[2].origin);
  EXPECT_EQ("\n", header[2].bytes);

  // Numbers and the padding of a name are the program's; an empty name
  // inserts nothing.
  const auto mixed = PiecesOf("%5d%-4s|%s%.1f", 12, "ab", "", 0.25);
  std::vector<std::pair<CnxTextOrigin, std::string>> got;
  for (const Piece& p : mixed) got.push_back({p.origin, p.bytes});
  const std::vector<std::pair<CnxTextOrigin, std::string>> expected = {
      {kCnxProgramText, "   12"}, {kCnxInsertedText, "ab"}, {kCnxProgramText, "  "},
      {kCnxProgramText, "|"},     {kCnxProgramText, "0.2"},
  };
  EXPECT_EQ(expected, got);
}

TEST(FormatTextPieces, AnUnknownConversionEndsTheFormattingAsItStands) {
  const struct {
    const char* format;
    const char* expected;
  } cases[] = {
      {"a %ls b", "a %ls b"},
      {"a %hs b", "a %hs b"},
      {"a %Ld b", "a %Ld b"},
      {"a %n b", "a %n b"},
      {"a %y b", "a %y b"},
      {"trailing %", "trailing %"},
      {"%5", "%5"},
  };
  for (const auto& c : cases) {
    const auto pieces = PiecesOf(c.format, "never taken");
    EXPECT_EQ(c.expected, Joined(pieces)) << c.format;
    for (const Piece& p : pieces) EXPECT_EQ(kCnxProgramText, p.origin) << c.format;
  }
}

TEST(MaskControlCharacters, BelowBlankAndDelete) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"\x1b]0;title\x07", "?]0;title?"},
      {std::string("a\0b", 3), "a?b"},
      {"\t\n\r\x1f\x7f", "?????"},
      {" ~!", " ~!"},
      {"\xe5\x86\x99\xe7\x9c\x9f", "\xe5\x86\x99\xe7\x9c\x9f"},  // UTF-8 is left alone
      {"\x80\x9b\xff", "\x80\x9b\xff"},
  };
  for (const auto& c : cases) {
    std::string bytes = c.in;
    MaskControlCharacters(&bytes[0], bytes.size());
    EXPECT_EQ(c.out, bytes);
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
