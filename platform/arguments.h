// The names a command is given on its command line, as the library's ANSI
// calls (CreateFileA and the rest) take them.
#ifndef DUPSUM_PLATFORM_ARGUMENTS_H
#define DUPSUM_PLATFORM_ARGUMENTS_H

#include <string>
#include <vector>

// The program's name (argv[0], as main has it) and the first `names` names
// after it (fewer when fewer were given), into *out.
//
// On Windows the names are taken from the command line as typed (UTF-16)
// and converted to the ANSI code page exactly. A name that the code page
// cannot hold would otherwise reach main best fitted (a Polish ł as l, a
// full-width Ａ as A), naming another file that may exist; for such a name
// the function returns false, with the last error ERROR_NO_UNICODE_TRANSLATION
// (1113), and the run must not go on. Names it can hold come out byte for
// byte as main's argv has them. (Where another part of the line is beyond
// the code page, the line is split by CommandLineToArgvW's rules, which part
// from the runtime's in corners: quotes doubled inside quotes, text right
// after the program's quoted name.) The program's name and any later
// name are not checked: the command does not open them.
//
// Elsewhere a name is bytes, and no conversion takes place: argv as it is,
// and the function never fails.
bool CnxCommandLineArguments(int argc, char** argv, int names, std::vector<std::string>* out);

#endif  // DUPSUM_PLATFORM_ARGUMENTS_H
