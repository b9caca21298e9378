// What the console output of every system shares, for the system's console
// source: the decision, taken once at the first output, whether standard
// output is a terminal, and the road of the text to the terminal or to stdio.
#ifndef DUPSUM_PLATFORM_CONSOLE_OUTPUT_H
#define DUPSUM_PLATFORM_CONSOLE_OUTPUT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#include "platform/text_pieces.h"

// ConsolePrintf with its arguments in a va_list; each system's console
// source defines it.
void ConsoleVPrintf(const char* format, va_list* args);

// The length of the code page 932 character at the start of bytes: 2 for a
// lead byte and a valid second byte, 0 for a lead byte that ends the bytes
// (the rest of the character is still to come), 1 for any other byte, a lead
// byte with an invalid second byte among them.
size_t ShiftJisCharacterLength(const char* bytes, size_t length);

// 1 when the length bytes, as ShiftJisCharacterLength cuts them, are a
// character of code page 932: two bytes, ASCII or a half-width katakana; 0
// for a single byte that is none (0x80, 0xA0, 0xFD to 0xFF, a lead byte).
int IsShiftJisCharacter(const char* bytes, size_t length);

// Standard output as ConsolePrintf writes it. System is the system's own
// part:
//   System::Text    the terminal's converter: Put(origin, bytes, length,
//                   Output*) appends what the terminal is sent, Flush(Output*)
//                   appends what it held back;
//   System::Output  what the converter appends to;
//   int Open(Text*) 1 when standard output is a terminal, the converter then
//                   opened for it; 0 when it is not;
//   void Write(const Output&)  sends converted text to the terminal.
// A file or a pipe gets the bytes through stdio.
template <class System>
class CnxConsoleOutput {
 public:
  CnxConsoleOutput() = default;
  CnxConsoleOutput(const CnxConsoleOutput&) = delete;
  CnxConsoleOutput& operator=(const CnxConsoleOutput&) = delete;

  // What the converter holds back goes at exit.
  ~CnxConsoleOutput() {
    if (!terminal_) return;
    output_.clear();
    text_.Flush(&output_);
    system_.Write(output_);
  }

  void Print(const char* format, va_list* args) {
    if (!decided_) {
      decided_ = true;
      terminal_ = system_.Open(&text_) == 1;
    }
    if (!terminal_) {
      FormatTextPieces(format, args, ToStdout, nullptr);
      return;
    }
    output_.clear();
    FormatTextPieces(format, args, ToTerminal, this);
    system_.Write(output_);
  }

 private:
  static void ToStdout(void*, CnxTextOrigin, const char* bytes, size_t length) {
    fwrite(bytes, 1, length, stdout);
  }

  static void ToTerminal(void* context, CnxTextOrigin origin, const char* bytes, size_t length) {
    CnxConsoleOutput* self = static_cast<CnxConsoleOutput*>(context);
    self->text_.Put(origin, bytes, length, &self->output_);
  }

  bool decided_ = false;
  bool terminal_ = false;
  System system_;
  typename System::Text text_;
  typename System::Output output_;
};

#endif  // DUPSUM_PLATFORM_CONSOLE_OUTPUT_H
