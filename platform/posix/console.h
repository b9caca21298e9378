// What a terminal is sent on POSIX: the program's text converted from code
// page 932 to the terminal's character set, and inserted text, which is in
// that set already, shown as `ls -q` shows it. Nothing that is not printable
// reaches the terminal: neither a name's controls nor raw Shift_JIS, whose
// bytes hold C1 controls (0x90 is DCS on an 8-bit terminal).
#ifndef DUPSUM_PLATFORM_POSIX_CONSOLE_H
#define DUPSUM_PLATFORM_POSIX_CONSOLE_H

#include <iconv.h>
#include <stddef.h>

#include <string>

#include "platform/console_output.h"

class CnxTerminalText {
 public:
  CnxTerminalText() = default;
  ~CnxTerminalText();
  CnxTerminalText(const CnxTerminalText&) = delete;
  CnxTerminalText& operator=(const CnxTerminalText&) = delete;

  // Takes codeset as the terminal's character set for the program's text
  // from now on. 1 when iconv converts to it, or when it is Shift_JIS itself
  // (the text then goes as it is); 0 when iconv cannot convert to it: then
  // only the text's ASCII characters are shown. Before Open, only they are.
  int Open(const char* codeset);

  // Appends to out what the terminal is sent for these bytes.
  // Program text: each character that the terminal's set cannot hold, and
  // each byte that is no character of code page 932, shows as '?'; a
  // character that the bytes cut off at their end is held back and completed
  // by the next piece of program text.
  // Inserted text: decoded in the character set of the locale's LC_CTYPE as
  // the process has set it; each character that is not printable (iswprint)
  // and each byte of an invalid or incomplete sequence shows as '?'.
  void Put(CnxTextOrigin origin, const char* bytes, size_t length, std::string* out);

  // Appends what is held back: a '?' for the character cut off.
  void Flush(std::string* out);

 private:
  enum Conversion { kAsciiOnly, kIconv, kAsItIs };

  void PutCharacter(const char* bytes, size_t length, std::string* out);

  Conversion conversion_ = kAsciiOnly;
  iconv_t converter_ = reinterpret_cast<iconv_t>(-1);
  std::string held_;
};

// The columns that text in the locale's character set (LC_CTYPE) takes on
// the terminal, as wcwidth counts them: two for the CJK full-width
// characters, none for a control character, one for each byte that is no
// character of the set.
size_t TerminalColumns(const char* bytes, size_t length);

// 1 when a locale's codeset name means Shift_JIS (code page 932 included).
int IsShiftJisCodeset(const char* codeset);

#endif  // DUPSUM_PLATFORM_POSIX_CONSOLE_H
