// Symbolic links read and made again: readlink and symlink.
#include <errno.h>
#include <unistd.h>

#include <string>

#include "platform/links.h"
#include "platform/posix/handles.h"
#include "platform/syscalls.h"

int CnxMakeLinkLike(const char* existing, const char* newName) {
  // A link's text has no bound but PATH_MAX on the file systems in use; a
  // longer one is read again into a larger buffer.
  std::string text(256, '\0');
  for (;;) {
    const ssize_t n = CNX_SYSCALL(readlink)(existing, &text[0], text.size());
    if (n < 0) {
      cnx_posix::SetErrnoError(errno);
      return 0;
    }
    if (static_cast<size_t>(n) < text.size()) {
      text.resize(static_cast<size_t>(n));
      break;
    }
    text.resize(text.size() * 2);
  }
  if (CNX_SYSCALL(symlink)(text.c_str(), newName) != 0) {
    const int e = errno;
    if (e == EEXIST) {
      cnx_posix::SetErrnoError(e, ERROR_ALREADY_EXISTS);
    } else {
      cnx_posix::SetErrnoError(e);
    }
    return 0;
  }
  SetLastError(ERROR_SUCCESS);
  return 1;
}
