// The console output on Windows. A console whose output code page is not 932
// shows Shift_JIS bytes as something else, so it is sent UTF-16 text with
// WriteConsoleW. Anything else (a file, a pipe, a console in code page 932)
// gets the bytes through the C runtime's stream (standard output, or
// standard error for its one message), whose text mode
// turns each line feed into a carriage return and a line feed; a console in
// code page 932 with the control characters of inserted text shown as '?'.
#include "platform/windows/console_windows.h"

#include <stdio.h>

#include "platform/win32.h"

namespace {

const UINT kShiftJisCodePage = 932;

// The one place that calls MultiByteToWideChar. Each byte gives at most one
// UTF-16 unit, so length units are room enough.
int Widen(UINT codePage, const char* bytes, size_t length, std::wstring* out) {
  if (length == 0) return 1;
  const size_t at = out->size();
  out->resize(at + length);
  const int n = MultiByteToWideChar(codePage, 0, bytes, static_cast<int>(length), &(*out)[at],
                                    static_cast<int>(length));
  out->resize(at + static_cast<size_t>(n > 0 ? n : 0));
  return n > 0 ? 1 : 0;
}


void WriteWide(HANDLE console, const std::wstring& text) {
  const wchar_t* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    DWORD chunk = left < 8192 ? static_cast<DWORD>(left) : 8192;
    if (chunk < left && p[chunk - 1] >= 0xD800 && p[chunk - 1] <= 0xDBFF) --chunk;  // whole pairs
    DWORD written = 0;
    if (!WriteConsoleW(console, p, chunk, &written, nullptr) || written == 0) return;
    p += written;
    left -= written;
  }
}

// The decision, taken at the first output, and the console's converter, of
// one standard stream (its handle's number and its C runtime stream).
class Console {
 public:
  Console(DWORD which, FILE* stream) : which_(which), stream_(stream) {}
  ~Console() {
    const std::string held = text_.TakeHeld();
    WriteBytes(held.data(), held.size());
  }

  void Print(const char* format, va_list* args) {
    if (!decided_) Decide();
    if (!wide_) {
      FormatTextPieces(format, args, ToStdout, this);
      return;
    }
    FormatTextPieces(format, args, ToConsole, this);
    WriteWide(handle_, wide_text_);
    wide_text_.clear();
    fflush(stream_);  // what went as bytes, in its place
  }

 private:
  void WriteBytes(const char* bytes, size_t length) const { fwrite(bytes, 1, length, stream_); }

  static void ToStdout(void* context, CnxTextOrigin origin, const char* bytes, size_t length) {
    const Console* console = static_cast<Console*>(context);
    if (origin == kCnxProgramText || !console->console_) {
      console->WriteBytes(bytes, length);
      return;
    }
    std::string masked(bytes, length);
    MaskControlCharacters(&masked[0], length);
    console->WriteBytes(masked.data(), length);
  }

  static void ToConsole(void* context, CnxTextOrigin origin, const char* bytes, size_t length) {
    Console* console = static_cast<Console*>(context);
    if (!console->wide_) {
      ToStdout(context, origin, bytes, length);
      return;
    }
    if (console->text_.Put(origin, bytes, length, &console->wide_text_)) return;
    // The system cannot convert: what it did convert goes first, then the
    // rest of the run as bytes.
    console->wide_ = false;
    WriteWide(console->handle_, console->wide_text_);
    console->wide_text_.clear();
    const std::string held = console->text_.TakeHeld();
    console->WriteBytes(held.data(), held.size());
    ToStdout(context, origin, bytes, length);
  }

  void Decide() {
    decided_ = true;
    handle_ = GetStdHandle(which_);
    DWORD mode = 0;
    console_ = handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr &&
               GetConsoleMode(handle_, &mode) != 0;
    wide_ = console_ && GetConsoleOutputCP() != kShiftJisCodePage;
  }

  const DWORD which_;
  FILE* const stream_;
  bool decided_ = false;
  bool console_ = false;  // the stream is a console
  bool wide_ = false;     // ... whose output code page is not 932
  HANDLE handle_ = nullptr;
  CnxConsoleText text_;
  std::wstring wide_text_;
};

}  // namespace

void ConsoleVPrintf(const char* format, va_list* args) {
  static Console console(STD_OUTPUT_HANDLE, stdout);
  console.Print(format, args);
}

void ConsoleErrorVPrintf(const char* format, va_list* args) {
  static Console console(STD_ERROR_HANDLE, stderr);
  console.Print(format, args);
}

int CnxConsoleText::Put(CnxTextOrigin origin, const char* bytes, size_t length,
                        std::wstring* out) {
  const size_t at = out->size();
  if (origin == kCnxInsertedText) {
    // A held-back lead byte cannot be completed by text from outside.
    const std::string held = TakeHeld();
    std::string masked(bytes, length);
    MaskControlCharacters(&masked[0], length);
    if (Widen(kShiftJisCodePage, held.data(), held.size(), out) &&
        Widen(CP_ACP, masked.data(), masked.size(), out)) {
      return 1;
    }
    out->resize(at);
    held_ = held;
    return 0;
  }

  std::string text = held_ + std::string(bytes, length);
  size_t whole = 0;  // the characters complete in text
  while (whole < text.size()) {
    const size_t n = IsShiftJisLeadByte(static_cast<unsigned char>(text[whole])) ? 2 : 1;
    if (whole + n > text.size()) break;
    whole += n;
  }
  std::wstring converted;
  if (!Widen(kShiftJisCodePage, text.data(), whole, &converted)) return 0;
  held_ = text.substr(whole);
  for (wchar_t c : converted) {
    if (c == L'\n') out->push_back(L'\r');
    out->push_back(c);
  }
  return 1;
}

std::string CnxConsoleText::TakeHeld() {
  std::string held;
  held.swap(held_);
  return held;
}
