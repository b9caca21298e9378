// What a Windows console whose output code page is not 932 is sent: UTF-16
// text for WriteConsoleW, the program's text converted from code page 932,
// inserted text from the ANSI code page with its control characters shown as
// '?', and each line feed preceded by a carriage return, as the C runtime's
// text mode writes it.
#ifndef DUPSUM_PLATFORM_WINDOWS_CONSOLE_WINDOWS_H
#define DUPSUM_PLATFORM_WINDOWS_CONSOLE_WINDOWS_H

#include <stddef.h>

#include <string>

#include "platform/console.h"

class CnxConsoleText {
 public:
  // Appends to out the console's text for these bytes. A two-byte character
  // of the program's text that the bytes cut off at their end is held back
  // and completed by the next piece of program text. 0 when the system cannot
  // convert them: out is unchanged, and what was held back before them is
  // still held.
  int Put(CnxTextOrigin origin, const char* bytes, size_t length, std::wstring* out);

  // Takes what is held back, unconverted.
  std::string TakeHeld();

 private:
  std::string held_;
};

#endif  // DUPSUM_PLATFORM_WINDOWS_CONSOLE_WINDOWS_H
