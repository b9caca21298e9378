// The console output on Windows. A console is sent UTF-16 text with
// WriteConsoleW, whatever its output code page, so that every console shows
// the same characters under the same rule (bytes would show as Shift_JIS in
// code page 932 only). Anything else (a file, a pipe) gets the bytes through the C runtime's
// standard output, whose text mode turns each line feed into a carriage
// return and a line feed.
#include "platform/windows/console.h"

#include <stdio.h>
#include <wctype.h>

#include "platform/console_output.h"
#include "platform/syscalls.h"

namespace {

const UINT kShiftJisCodePage = 932;

// The one place that calls MultiByteToWideChar. Each byte gives at most one
// UTF-16 unit, so length units are room enough.
int Widen(UINT codePage, const char* bytes, size_t length, std::wstring* out) {
  if (length == 0) return 1;
  const size_t at = out->size();
  out->resize(at + length);
  const int n = CNX_SYSCALL(MultiByteToWideChar)(codePage, 0, bytes, static_cast<int>(length),
                                                 &(*out)[at], static_cast<int>(length));
  out->resize(at + static_cast<size_t>(n > 0 ? n : 0));
  return n > 0 ? 1 : 0;
}

// What is left when the system cannot convert: ASCII, and a '?' for each
// other character.
void AsciiOnly(const char* bytes, size_t length, bool shiftJis, std::wstring* out) {
  size_t at = 0;
  while (at < length) {
    const size_t n = shiftJis ? ShiftJisCharacterLength(bytes + at, length - at) : 1;
    const unsigned char b = static_cast<unsigned char>(bytes[at]);
    out->push_back(n == 1 && b < 0x80 ? static_cast<wchar_t>(b) : L'?');
    at += n == 0 ? length - at : n;
  }
}

// The C runtime's character functions read its tables only; they do not
// reach the system, so iswprint is called straight. The runtime counts a tab
// as printable, so C0, DEL and C1 are ruled out here first.
bool IsPrintable(wchar_t c) {
  return c >= 0x20 && (c < 0x7F || c > 0x9F) && iswprint(c) != 0;
}

// A standard stream on Windows, for CnxConsoleOutput.
class StandardStream {
 public:
  typedef CnxConsoleText Text;
  typedef std::wstring Output;

  explicit StandardStream(CnxStandardStream stream)
      : which_(stream == kCnxStandardError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE) {}

  int Open(CnxConsoleText* text) {
    handle_ = CNX_SYSCALL(GetStdHandle)(which_);
    DWORD mode = 0;
    if (handle_ == INVALID_HANDLE_VALUE || handle_ == nullptr ||
        CNX_SYSCALL(GetConsoleMode)(handle_, &mode) == 0) {
      return 0;
    }
    text->Open(CP_ACP);
    return 1;
  }

  void Write(const std::wstring& text) {
    const wchar_t* p = text.data();
    size_t left = text.size();
    while (left > 0) {
      DWORD chunk = left < 8192 ? static_cast<DWORD>(left) : 8192;
      if (chunk < left && p[chunk - 1] >= 0xD800 && p[chunk - 1] <= 0xDBFF) --chunk;  // whole pairs
      DWORD written = 0;
      if (!CNX_SYSCALL(WriteConsoleW)(handle_, p, chunk, &written, nullptr) || written == 0) return;
      p += written;
      left -= written;
    }
  }

  void Pass(const char* bytes, size_t length) {
    fwrite(bytes, 1, length, which_ == STD_ERROR_HANDLE ? stderr : stdout);
  }

  // The width of the screen buffer: a line longer than that wraps.
  int Width() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!CNX_SYSCALL(GetConsoleScreenBufferInfo)(handle_, &info)) return 0;
    return info.dwSize.X;
  }

  size_t Columns(const std::wstring& text) { return ConsoleColumns(text.data(), text.size()); }

  // Blanks, then as many backspaces.
  void Blank(std::wstring* out, size_t columns) {
    out->append(columns, L' ');
    out->append(columns, L'\b');
  }

 private:
  const DWORD which_;
  HANDLE handle_ = nullptr;
};

}  // namespace

CnxConsoleCalls& CnxSystemConsole() {
  static CnxConsole<StandardStream> console;
  return console;
}

size_t ConsoleColumns(const wchar_t* text, size_t length) {
  size_t columns = 0;
  for (size_t i = 0; i < length; ++i) {
    const unsigned c = static_cast<unsigned>(text[i]);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0xDC00 && c <= 0xDFFF)) continue;
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
                      (c >= 0x3041 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
                      (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
                      (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) ||
                      (c >= 0xD800 && c <= 0xDBFF);  // a pair: the CJK ideographs beyond
    columns += wide ? 2 : 1;
  }
  return columns;
}

int CnxConsoleText::Open(unsigned int codePage) {
  code_page_ = codePage;
  std::wstring probe;
  return Widen(kShiftJisCodePage, "\x82\xa0", 2, &probe);  // "あ"
}

void CnxConsoleText::Put(CnxTextOrigin origin, const char* bytes, size_t length,
                         std::wstring* out) {
  if (origin == kCnxInsertedText) {
    // A held-back lead byte cannot be completed by text from outside.
    Flush(out);
    const size_t at = out->size();
    if (!Widen(code_page_, bytes, length, out)) AsciiOnly(bytes, length, false, out);
    for (size_t i = at; i < out->size(); ++i) {
      if (!IsPrintable((*out)[i])) (*out)[i] = L'?';
    }
    return;
  }

  held_.append(bytes, length);
  size_t whole = 0;  // the characters complete in held_
  while (whole < held_.size()) {
    const size_t n = ShiftJisCharacterLength(held_.data() + whole, held_.size() - whole);
    if (n == 0) break;
    // The system would make some of these bytes C1 controls (0x80 is U+0080).
    if (!IsShiftJisCharacter(held_.data() + whole, n)) held_[whole] = '?';
    whole += n;
  }
  std::wstring converted;
  if (!Widen(kShiftJisCodePage, held_.data(), whole, &converted)) {
    AsciiOnly(held_.data(), whole, true, &converted);
  }
  held_.erase(0, whole);
  for (wchar_t c : converted) {
    if (c == L'\n') out->push_back(L'\r');
    out->push_back(c);
  }
}

void CnxConsoleText::Flush(std::wstring* out) {
  if (!held_.empty()) out->push_back(L'?');
  held_.clear();
}
