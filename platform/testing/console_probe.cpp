// A test program for the progress line, which tests/console_test.py runs on a
// pseudo-terminal (natively, and the Windows build in wine's console) and
// into a file and a pipe:
//
//   console_probe end|text|error|exit
//
// prints "header\n", shows two progress lines, then ends them: with
// ConsoleEndProgress and "done\n" (end); with "done\n" alone, which erases
// the line by itself (text); with "error\n" on standard error and then
// "done\n" (error); or by leaving the line for the exit to erase (exit).
// A file or a pipe gets "header\n", and "done\n" but for exit.
//
// The forms, Shift_JIS: "コピー中 12,345,678 / 98,765,432 バイト (12%) 残り
// 0:01:23" (58 columns on a terminal), "コピー中 12% 残り 0:01:23" (25) and
// "12% 0:01:23" (11); then "読み戻し 98,765,432 バイト (99%)" (32) and
// "99% 0:00:01".
#include <string.h>

#include "platform/console.h"

#define COPYING "\x83\x52\x83\x73\x81\x5b\x92\x86"   // コピー中
#define READING "\x93\xc7\x82\xdd\x96\xdf\x82\xb5"   // 読み戻し
#define BYTES "\x83\x6f\x83\x43\x83\x67"             // バイト
#define LEFT "\x8e\x63\x82\xe8"                      // 残り

int main(int argc, char** argv) {
  const char* const how = argc > 1 ? argv[1] : "end";
  ConsoleText("header\n");
  const char* const first[] = {
      COPYING " 12,345,678 / 98,765,432 " BYTES " (12%) " LEFT " 0:01:23",
      COPYING " 12% " LEFT " 0:01:23",
      "12% 0:01:23",
  };
  ConsoleProgress(first, 3);
  const char* const second[] = {READING " 98,765,432 " BYTES " (99%)", "99% 0:00:01"};
  ConsoleProgress(second, 2);
  if (strcmp(how, "exit") == 0) return 0;
  if (strcmp(how, "end") == 0) ConsoleEndProgress();
  if (strcmp(how, "error") == 0) ConsoleErrorText("error\n");
  ConsoleText("done\n");
  return 0;
}
