// The command's console output.
//
// The format's literal text and its numbers are the program's own text,
// Shift_JIS; each %s argument is text inserted from outside, in the host's
// encoding (platform/text_pieces.h says how they are told apart).
//
// Standard output that is a file or a pipe gets exactly the bytes printf
// would have written. A terminal (on Windows, a console) gets nothing that
// is not printable: the program's text in the terminal's character set, each
// character that set cannot hold shown as '?'; inserted text as `ls -q`
// shows it, each character that is not printable (control characters, C1
// among them) and each byte that is no character of the host's encoding
// shown as '?', so that a name cannot send the terminal commands.
#ifndef DUPSUM_PLATFORM_CONSOLE_H
#define DUPSUM_PLATFORM_CONSOLE_H

// Formats as printf does and writes the result to standard output as above.
// The conversions are C99's, without %n and the wide %lc and %ls. The
// formats are the program's messages, mostly without arguments, so it carries
// no printf format attribute (-Wformat-security would flag every such call).
void ConsolePrintf(const char* format, ...);

// As ConsolePrintf, to standard error, under the same rules: for the one
// message that must not reach standard output because standard output is
// one of the command's files.
void ConsoleErrorPrintf(const char* format, ...);

#endif  // DUPSUM_PLATFORM_CONSOLE_H
