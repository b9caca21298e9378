// The command's console output.
//
// Its text has two origins. The program's own text is Shift_JIS (code page
// 932). Text inserted from outside (the file names of the command line, the
// system's error text) is in the host's own encoding: the terminal's on
// Linux, the ANSI code page on Windows. ConsolePrintf tells them apart by
// their place in a printf format: the format's literal text and the numbers
// are the program's, each %s argument is inserted.
//
// Standard output that is a file or a pipe gets exactly the bytes printf
// would have written. A terminal (on Windows, a console) gets the program's
// text in its own character set, and every control character of inserted
// text shown as '?', so that a name cannot send the terminal commands.
#ifndef DUPSUM_PLATFORM_CONSOLE_H
#define DUPSUM_PLATFORM_CONSOLE_H

#include <stdarg.h>
#include <stddef.h>

// Formats as printf does and writes the result to standard output as above.
// The conversions are C99's, without %n and the wide %lc and %ls. The
// formats are the program's messages, mostly without arguments, so it carries
// no printf format attribute (-Wformat-security would flag every such call).
void ConsolePrintf(const char* format, ...);

// ConsolePrintf with its arguments in a va_list; each system's console
// source defines it.
void ConsoleVPrintf(const char* format, va_list* args);

// As ConsolePrintf, to standard error: for the one message that must not
// reach standard output because standard output is one of the files.
void ConsoleErrorPrintf(const char* format, ...);
void ConsoleErrorVPrintf(const char* format, va_list* args);

enum CnxTextOrigin {
  kCnxProgramText,   // Shift_JIS, from the program itself
  kCnxInsertedText,  // bytes from outside, in the host's encoding
};

// Called for each piece of a formatted text, in order.
typedef void (*CnxTextPieceSink)(void* context, CnxTextOrigin origin, const char* bytes,
                                 size_t length);

// Formats as vprintf does, handing the output to sink in pieces: the format's
// literal text and every conversion but %s as program text, each %s argument
// as inserted text (its padding as program text). The pieces together are
// vprintf's output. A conversion this does not know ends the formatting: the
// rest of the format is handed over as it stands.
void FormatTextPieces(const char* format, va_list* args, CnxTextPieceSink sink, void* context);

// 1 when b opens a two-byte character in code page 932.
int IsShiftJisLeadByte(unsigned char b);

// Replaces each control character (below 0x20, and 0x7F) with '?'.
void MaskControlCharacters(char* bytes, size_t length);

#endif  // DUPSUM_PLATFORM_CONSOLE_H
