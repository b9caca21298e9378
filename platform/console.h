// The command's console output.
//
// Each call prints one kind of text. The program's own text, its numbers
// among it, is Shift_JIS (code page 932). Inserted text (a file name of the
// command line, the system's error text) comes from outside, in the host's
// encoding: the terminal's on Linux, the ANSI code page on Windows.
//
// Standard output that is a file or a pipe gets exactly the bytes, in the
// order printed. A terminal (on Windows, a console) gets nothing that is not
// printable: the program's text in the terminal's character set, each
// character that set cannot hold shown as '?'; inserted text as `ls -q`
// shows it, each character that is not printable (control characters, C1
// among them) and each byte that is no character of the host's encoding
// shown as '?', so that a name cannot send the terminal commands.
//
// The Console* calls print to standard output; the ConsoleError* calls print
// to standard error under the same rules, for the one message that must not
// reach standard output because standard output is one of the command's
// files.
//
// The calls are made by one thread at a time: the console keeps the state of
// both streams and of the progress line without a lock.
#ifndef DUPSUM_PLATFORM_CONSOLE_H
#define DUPSUM_PLATFORM_CONSOLE_H

#include <stddef.h>
#include <stdio.h>  // which printf the numbers are formatted with

// The compiler checks each call's format against its arguments: the format
// is that of the C runtime's vsnprintf, which on MinGW is its own C99 one.
#if defined(__MINGW_PRINTF_FORMAT)
#define CNX_PRINTF_FORMAT(format, first) \
  __attribute__((__format__(__MINGW_PRINTF_FORMAT, format, first)))
#elif defined(__GNUC__) || defined(__clang__)
#define CNX_PRINTF_FORMAT(format, first) __attribute__((__format__(__printf__, format, first)))
#else
#define CNX_PRINTF_FORMAT(format, first)
#endif

// The program's own text, as it stands (a '%' is a '%').
void ConsoleText(const char* text);
void ConsoleErrorText(const char* text);

// Inserted text: the bytes up to the NUL, or length bytes (which may hold a
// NUL: a terminal shows it as '?').
void ConsoleInserted(const char* text);
void ConsoleInserted(const char* text, size_t length);
void ConsoleErrorInserted(const char* text);
void ConsoleErrorInserted(const char* text, size_t length);

// The program's own text with numbers, formatted as printf does. All that it
// makes is the program's text: a %s argument is text the program made (a
// number formatted before, a digest), never a name, which goes through
// ConsoleInserted. The format is a literal at the call, so that the compiler
// checks it (-Wformat=2).
void ConsoleNumbers(const char* format, ...) CNX_PRINTF_FORMAT(1, 2);
void ConsoleErrorNumbers(const char* format, ...) CNX_PRINTF_FORMAT(1, 2);

// Shows a progress line on standard output when it is a terminal (on
// Windows, a console), in place of the one shown before; does nothing when
// standard output is a file or a pipe. forms are the same line from the
// longest to the shortest, each the program's own text (Shift_JIS, numbers
// already formatted, no newline); the first form that fits the terminal's
// width is shown, else the last one cut to the width: the line never wraps.
// (It fits in the width less one column, so that the cursor stays on the
// line.) The terminal gets it under the same rules as all console text (a
// character its set cannot hold shows as '?').
void ConsoleProgress(const char* const* forms, size_t count);

// Erases the progress line, if one is shown. Any other console text, on
// either stream, erases it first by itself, and so does the exit.
void ConsoleEndProgress();

// 1 when standard output is a terminal that shows the progress line, else 0
// (callers use it to skip building the text).
int ConsoleShowsProgress();

#endif  // DUPSUM_PLATFORM_CONSOLE_H
