// printf's formatting, with its output split by where the text came from.
//
// The console's text has two origins. The program's own text is Shift_JIS
// (code page 932). Text inserted from outside (the file names of the command
// line, the system's error text) is in the host's own encoding: the
// terminal's on Linux, the ANSI code page on Windows. Their place in a printf
// format tells them apart: the format's literal text and the numbers are the
// program's, each %s argument is inserted.
#ifndef DUPSUM_PLATFORM_TEXT_PIECES_H
#define DUPSUM_PLATFORM_TEXT_PIECES_H

#include <stdarg.h>
#include <stddef.h>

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
// vprintf's output. The conversions are C99's, without %n and the wide %lc
// and %ls. A conversion this does not know ends the formatting: the rest of
// the format is handed over as it stands.
void FormatTextPieces(const char* format, va_list* args, CnxTextPieceSink sink, void* context);

#endif  // DUPSUM_PLATFORM_TEXT_PIECES_H
