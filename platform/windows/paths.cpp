// File names on Windows.
#include "platform/paths.h"

#include <string.h>

size_t CnxLastComponentStart(const char* name) {
  size_t start = 0;
  for (size_t i = 0; name[i] != '\0'; ++i) {
    if (name[i] == '\\' || name[i] == '/' || (i == 1 && name[i] == ':')) start = i + 1;
  }
  return start;
}

// MoveFileExA replaces what a name names: there is nothing to follow first.
bool CnxResolveLinks(const char* name, std::string* target) {
  *target = name != nullptr ? name : "";
  return true;
}

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

int CnxIsDeviceNamespaceName(const char* name) {
  if (name == nullptr || !IsSeparator(name[0]) || !IsSeparator(name[1])) return 0;
  if (name[2] == '.' && IsSeparator(name[3])) return 1;
  return name[2] == '?' && IsSeparator(name[3]) && _strnicmp(name + 4, "GLOBALROOT", 10) == 0 &&
                 (name[14] == '\0' || IsSeparator(name[14]))
             ? 1
             : 0;
}
