// The part of the console output that is the same everywhere.
#include "platform/console.h"

#include "platform/console_output.h"

void ConsolePrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ConsoleVPrintf(kCnxStandardOutput, format, &args);
  va_end(args);
}

void ConsoleErrorPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ConsoleVPrintf(kCnxStandardError, format, &args);
  va_end(args);
}

size_t ShiftJisCharacterLength(const char* bytes, size_t length) {
  if (length == 0) return 0;
  const unsigned char lead = static_cast<unsigned char>(bytes[0]);
  if (!((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC))) return 1;
  if (length < 2) return 0;
  const unsigned char trail = static_cast<unsigned char>(bytes[1]);
  return trail >= 0x40 && trail <= 0xFC && trail != 0x7F ? 2 : 1;
}

int IsShiftJisCharacter(const char* bytes, size_t length) {
  const unsigned char b = static_cast<unsigned char>(bytes[0]);
  return length == 2 || b < 0x80 || (b >= 0xA1 && b <= 0xDF) ? 1 : 0;
}
