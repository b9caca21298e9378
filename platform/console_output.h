// What the console output of every system shares, for the system's console
// source: the decision, taken once at the first output, whether a standard
// stream is a terminal, and the road of the text to the terminal or to stdio.
#ifndef DUPSUM_PLATFORM_CONSOLE_OUTPUT_H
#define DUPSUM_PLATFORM_CONSOLE_OUTPUT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#include "platform/text_pieces.h"

// The standard streams that console text goes to.
enum CnxStandardStream { kCnxStandardOutput, kCnxStandardError };

// ConsolePrintf (or ConsoleErrorPrintf) with its arguments in a va_list;
// each system's console source defines it, with CnxConsolePrint.
void ConsoleVPrintf(CnxStandardStream stream, const char* format, va_list* args);

// The length of the code page 932 character at the start of bytes: 2 for a
// lead byte and a valid second byte, 0 for a lead byte that ends the bytes
// (the rest of the character is still to come), 1 for any other byte, a lead
// byte with an invalid second byte among them.
size_t ShiftJisCharacterLength(const char* bytes, size_t length);

// 1 when the length bytes, as ShiftJisCharacterLength cuts them, are a
// character of code page 932: two bytes, ASCII or a half-width katakana; 0
// for a single byte that is none (0x80, 0xA0, 0xFD to 0xFF, a lead byte).
int IsShiftJisCharacter(const char* bytes, size_t length);

// A standard stream as ConsolePrintf writes it. System is the system's own
// part, made for one stream (System(CnxStandardStream)):
//   System::Text    the terminal's converter: Put(origin, bytes, length,
//                   Output*) appends what the terminal is sent, Flush(Output*)
//                   appends what it held back;
//   System::Output  what the converter appends to;
//   int Open(Text*) 1 when the stream is a terminal, the converter then
//                   opened for it; 0 when it is not;
//   void Write(const Output&)  sends converted text to the terminal.
// A file or a pipe gets the bytes through stdio.
template <class System>
class CnxConsoleOutput {
 public:
  explicit CnxConsoleOutput(CnxStandardStream stream)
      : stream_(stream == kCnxStandardError ? stderr : stdout), system_(stream) {}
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
      FormatTextPieces(format, args, ToStream, stream_);
      return;
    }
    output_.clear();
    FormatTextPieces(format, args, ToTerminal, this);
    system_.Write(output_);
  }

 private:
  static void ToStream(void* stream, CnxTextOrigin, const char* bytes, size_t length) {
    fwrite(bytes, 1, length, static_cast<FILE*>(stream));
  }

  static void ToTerminal(void* context, CnxTextOrigin origin, const char* bytes, size_t length) {
    CnxConsoleOutput* self = static_cast<CnxConsoleOutput*>(context);
    self->text_.Put(origin, bytes, length, &self->output_);
  }

  FILE* const stream_;
  bool decided_ = false;
  bool terminal_ = false;
  System system_;
  typename System::Text text_;
  typename System::Output output_;
};

// ConsoleVPrintf for a system: each stream decides once, on its own.
template <class System>
void CnxConsolePrint(CnxStandardStream stream, const char* format, va_list* args) {
  static CnxConsoleOutput<System> output(kCnxStandardOutput);
  static CnxConsoleOutput<System> error(kCnxStandardError);
  (stream == kCnxStandardError ? error : output).Print(format, args);
}

#endif  // DUPSUM_PLATFORM_CONSOLE_OUTPUT_H
