// File names as Linux reads them (platform/paths.h): where a name's last
// component begins, which file a name leads to through its symbolic links,
// and that no name here is a device's. None of this stands in for a Win32
// call.
#include "platform/paths.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/posix/handles.h"
#include "platform/syscalls.h"

using cnx_posix::FolderOf;
using cnx_posix::SetErrnoError;
using cnx_posix::SetNameError;

bool CnxResolveLinks(const char* name, std::string* target) {
  std::string path = name != nullptr ? name : "";
  // As many links as the kernel follows in one name before it says ELOOP.
  for (int links = 0; links <= 40; ++links) {
    struct stat st;
    if (CNX_SYSCALL(lstat)(path.c_str(), &st) != 0) {
      // Nothing there yet: the file is made under this name.
      if (errno == ENOENT || errno == ENOTDIR) {
        *target = path;
        return true;
      }
      SetNameError(errno, path.c_str());
      return false;
    }
    if (!S_ISLNK(st.st_mode)) {
      *target = path;
      return true;
    }
    char link[4096];
    const ssize_t n = CNX_SYSCALL(readlink)(path.c_str(), link, sizeof link);
    if (n < 0 || static_cast<size_t>(n) >= sizeof link) {
      SetErrnoError(n < 0 ? errno : ENAMETOOLONG);
      return false;
    }
    const std::string to(link, static_cast<size_t>(n));
    // A relative link is read from the folder that holds the link.
    if (to[0] == '/' || path.find('/') == std::string::npos) {
      path = to;
    } else {
      path = FolderOf(path.c_str()) + "/" + to;
    }
  }
  SetErrnoError(ELOOP);
  return false;
}

size_t CnxLastComponentStart(const char* name) {
  const char* slash = strrchr(name, '/');
  return slash != nullptr ? static_cast<size_t>(slash - name) + 1 : 0;
}

int CnxIsDeviceNamespaceName(const char*) { return 0; }

char CnxFolderSeparator() { return '/'; }

int CnxIsAbsoluteName(const char* name) { return name[0] == '/' ? 1 : 0; }
