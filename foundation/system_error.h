// The text of the calling thread's last system error, as the command's error
// lines show it.
#ifndef DUPSUM_FOUNDATION_SYSTEM_ERROR_H
#define DUPSUM_FOUNDATION_SYSTEM_ERROR_H

#include "foundation/cnx_string.h"

// What stands for the system's text where it has none for a code.
extern const char kCnxUnknownSystemError[];  // "unknown error\n"

// Fills out with "[0x%08X] " and the system's text for the last error, as
// the system gives it (usually ending in a line break), or
// kCnxUnknownSystemError when the system has none; returns the code.
unsigned CnxGetSystemErrorText(CnxString& out);
// The length of text without the line break at its end ("\r\n" or "\n"), so
// that the break can be printed as the program's own text.
int CnxLengthBeforeLineBreak(const CnxString& text);

#endif  // DUPSUM_FOUNDATION_SYSTEM_ERROR_H
