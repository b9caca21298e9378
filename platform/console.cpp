// The part of the console output that is the same everywhere.
#include "platform/console.h"

#include <stdarg.h>
#include <string.h>

#include <string>

#include "platform/console_output.h"

namespace {

// The text printing calls below all end here. The console's Put drops an empty text and erases a
// shown progress line before it passes the bytes on.
void ConsolePut(CnxStandardStream stream, CnxTextOrigin origin, const char* bytes, size_t length) {
  CnxSystemConsole().Put(stream, origin, bytes, length);
}

// The numbers are formatted by the C runtime itself.
void PutNumbers(CnxStandardStream stream, const char* format, va_list args)
    CNX_PRINTF_FORMAT(2, 0);

void PutNumbers(CnxStandardStream stream, const char* format, va_list args) {
  char small[256];
  va_list first;
  // The arguments may be read twice, and vsnprintf uses up the list it is given, so the measuring
  // pass works on a copy and args stays fresh for the second.
  va_copy(first, args);
  const int n = vsnprintf(small, sizeof small, format, first);
  va_end(first);
  if (n <= 0) return;
  // n leaves out the closing NUL: 255 characters still fit in small, while 256 would lose the last
  // one and take the longer road.
  if (static_cast<size_t>(n) < sizeof small) {
    ConsolePut(stream, kCnxProgramText, small, static_cast<size_t>(n));
    return;
  }
  std::string large(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(&large[0], large.size(), format, args);
  ConsolePut(stream, kCnxProgramText, large.data(), static_cast<size_t>(n));
}

}  // namespace

void ConsoleText(const char* text) {
  ConsolePut(kCnxStandardOutput, kCnxProgramText, text, strlen(text));
}

void ConsoleErrorText(const char* text) {
  ConsolePut(kCnxStandardError, kCnxProgramText, text, strlen(text));
}

void ConsoleInserted(const char* text) {
  ConsolePut(kCnxStandardOutput, kCnxInsertedText, text, strlen(text));
}

void ConsoleInserted(const char* text, size_t length) {
  ConsolePut(kCnxStandardOutput, kCnxInsertedText, text, length);
}

void ConsoleErrorInserted(const char* text) {
  ConsolePut(kCnxStandardError, kCnxInsertedText, text, strlen(text));
}

void ConsoleErrorInserted(const char* text, size_t length) {
  ConsolePut(kCnxStandardError, kCnxInsertedText, text, length);
}

void ConsoleNumbers(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PutNumbers(kCnxStandardOutput, format, args);
  va_end(args);
}

void ConsoleErrorNumbers(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PutNumbers(kCnxStandardError, format, args);
  va_end(args);
}

// Goes past ConsolePut, whose Put would erase the line and count the text as ordinary output.
void ConsoleProgress(const char* const* forms, size_t count) {
  CnxSystemConsole().Progress(forms, count);
}

void ConsoleEndProgress() { CnxSystemConsole().EndProgress(); }

int ConsoleShowsProgress() { return CnxSystemConsole().ShowsProgress(); }

size_t ShiftJisCharacterLength(const char* bytes, size_t length) {
  if (length == 0) return 0;
  const unsigned char lead = static_cast<unsigned char>(bytes[0]);
  if (!((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC))) return 1;
  if (length < 2) return 0;
  const unsigned char trail = static_cast<unsigned char>(bytes[1]);
  // An invalid second byte is left to be cut by itself: 0x83 0x0A gives 1, so the newline after
  // the stray lead byte is not swallowed.
  return trail >= 0x40 && trail <= 0xFC && trail != 0x7F ? 2 : 1;
}

// The first byte is read before length is looked at, so length must be at least 1. A length of 2
// is taken as a valid pair without checking the bytes again.
int IsShiftJisCharacter(const char* bytes, size_t length) {
  const unsigned char b = static_cast<unsigned char>(bytes[0]);
  return length == 2 || b < 0x80 || (b >= 0xA1 && b <= 0xDF) ? 1 : 0;
}
