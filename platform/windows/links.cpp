// Symbolic links on Windows: making one takes a privilege that a user's
// console seldom has, and reading one takes the reparse data; neither is
// done here, and a link is left to the caller to pass by.
#include "platform/links.h"
#include "platform/win32.h"

int CnxMakeLinkLike(const char*, const char*) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return 0;
}
