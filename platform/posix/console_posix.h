// What a terminal is sent on POSIX: the program's text converted from code
// page 932 to the terminal's character set with iconv, inserted text in the
// terminal's own encoding already and passed with its control characters
// shown as '?'.
#ifndef DUPSUM_PLATFORM_POSIX_CONSOLE_POSIX_H
#define DUPSUM_PLATFORM_POSIX_CONSOLE_POSIX_H

#include <iconv.h>
#include <stddef.h>

#include <string>

#include "platform/console.h"

class CnxTerminalText {
 public:
  CnxTerminalText() = default;
  ~CnxTerminalText();
  CnxTerminalText(const CnxTerminalText&) = delete;
  CnxTerminalText& operator=(const CnxTerminalText&) = delete;

  // Converts the program's text to codeset from now on; 0 when it is not
  // converted: codeset is Shift_JIS itself, or iconv cannot convert to it.
  int Open(const char* codeset);

  // Appends to out what the terminal is sent for these bytes. A character of
  // the program's text that the bytes cut off at their end is held back and
  // completed by the next piece of program text; a character that cannot be
  // converted goes unchanged.
  void Put(CnxTextOrigin origin, const char* bytes, size_t length, std::string* out);

  // Appends what is held back, unchanged.
  void Flush(std::string* out);

 private:
  iconv_t converter_ = reinterpret_cast<iconv_t>(-1);
  std::string held_;
};

// 1 when a locale's codeset name means Shift_JIS (code page 932 included).
int IsShiftJisCodeset(const char* codeset);

#endif  // DUPSUM_PLATFORM_POSIX_CONSOLE_POSIX_H
