// What a Windows console is sent: UTF-16 text for WriteConsoleW, the
// program's text converted from code page 932 and inserted text from its own
// code page, with the rule of `ls -q` on the UTF-16 text: nothing that is not
// printable reaches the console.
#ifndef DUPSUM_PLATFORM_WINDOWS_CONSOLE_H
#define DUPSUM_PLATFORM_WINDOWS_CONSOLE_H

#include <stddef.h>

#include <string>

#include "platform/console_output.h"

class CnxConsoleText {
 public:
  // Takes codePage (CP_ACP in the command) as the code page of inserted text
  // from now on. 1 when the system converts the program's text from code
  // page 932; 0 when it does not: then only the text's ASCII characters reach
  // the console. Before Open, inserted text is taken in the ANSI code page.
  int Open(unsigned int codePage);

  // Appends to out the console's text for these bytes, each line feed
  // preceded by a carriage return, as the C runtime's text mode writes it.
  // Program text: converted from code page 932, each character the system
  // cannot convert shown as '?'; a two-byte character that the bytes cut off
  // at their end is held back and completed by the next piece of program
  // text. Inserted text: converted from its code page, each character that is
  // not printable (C0, DEL, C1, and what iswprint refuses) shown as '?'.
  void Put(CnxTextOrigin origin, const char* bytes, size_t length, std::wstring* out);

  // Appends what is held back: a '?' for the character cut off.
  void Flush(std::wstring* out);

 private:
  unsigned int code_page_ = 0;  // CP_ACP
  std::string held_;
};

// The columns that UTF-16 text takes on a console: two for the CJK
// full-width characters (and for a surrogate pair, whose characters are
// mostly CJK ideographs), none for a control character, one for the others.
size_t ConsoleColumns(const wchar_t* text, size_t length);

#endif  // DUPSUM_PLATFORM_WINDOWS_CONSOLE_H
