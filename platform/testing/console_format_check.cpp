// Compiled, not built, by the tests (platform/CMakeLists.txt): the console's
// calls as the command makes them pass -Wformat=2 -Werror; each wrong call
// (CNX_WRONG_CALL=n) must be refused by the compiler.
#include <stdint.h>

#include "platform/console.h"

void Calls(unsigned code, double rate, int64_t size, const char* digest, const char* name) {
  ConsoleText("100% \n");
  ConsoleInserted(name);
  ConsoleInserted(name, 3);
  ConsoleNumbers("[0x%08X] %.3f %lld %s\n", code, rate, static_cast<long long>(size), digest);
  ConsoleErrorNumbers("%d\n", 1);
#if CNX_WRONG_CALL == 1
  ConsoleNumbers("%s\n", code);  // a number for a text
#elif CNX_WRONG_CALL == 2
  ConsoleNumbers("%.3f %.3f\n", rate);  // an argument missing
#elif CNX_WRONG_CALL == 3
  ConsoleNumbers(name, code);  // a format that is no literal
#elif CNX_WRONG_CALL == 4
  ConsoleErrorNumbers(name);  // data as a format
#elif CNX_WRONG_CALL == 5
  ConsoleNumbers("%d\n", size);  // 64 bits for an int
#endif
}
