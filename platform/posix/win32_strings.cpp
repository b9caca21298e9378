// Strings on POSIX: kernel32's lstrcmpA, lstrlenA, lstrcpyA and lstrcatA,
// which take a null text as the empty one.
#include "platform/win32.h"

#include <stdint.h>
#include <string.h>

extern "C" {

int lstrcmpA(LPCSTR a, LPCSTR b) {
  const int r = strcmp(a != nullptr ? a : "", b != nullptr ? b : "");
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int lstrlenA(LPCSTR s) {
  if (s == nullptr) return 0;
  // A length past the largest int would wrap to a small or negative one.
  const size_t length = strlen(s);
  return length > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(length);
}

LPSTR lstrcpyA(LPSTR destination, LPCSTR source) {
  if (destination == nullptr) return nullptr;
  return strcpy(destination, source != nullptr ? source : "");
}

LPSTR lstrcatA(LPSTR destination, LPCSTR source) {
  if (destination == nullptr) return nullptr;
  return source != nullptr ? strcat(destination, source) : destination;
}

}  // extern "C"
