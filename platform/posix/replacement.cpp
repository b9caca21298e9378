// A new file that takes the place of the file at a name: whether it may, and
// what it carries over from the file it replaces.
//
// The overwrite in place, which a rename replaced, kept the file itself: its
// inode, and with it the owner, group, mode, ACL and extended attributes; and
// the kernel refused it where the file could not be written. The new file
// must carry the first and honour the second, or a rename hands the user's
// file to someone else, or replaces what the user protected.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/posix/errno_for_code.h"
#include "platform/posix/handles.h"
#include "platform/syscalls.h"

using cnx_posix::HandleToFd;

namespace {

// The access ACL is an extended attribute, but it must be set after the
// mode: a chmod rewrites its mask entry.
const char kAccessAcl[] = "system.posix_acl_access";

int Failed(int e) {
  CnxSetErrnoError(e);
  return 0;
}

int StatOf(const char* name, struct statx* sx) {
  memset(sx, 0, sizeof *sx);
  return CNX_SYSCALL(statx)(AT_FDCWD, name, 0, STATX_BASIC_STATS, sx);
}

// chattr +i or +a, where the file system knows them.
bool Unchangeable(const struct statx& sx) {
  const uint64_t flags = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
  return (sx.stx_attributes_mask & sx.stx_attributes & flags) != 0;
}

bool InGroup(gid_t gid) {
  if (CNX_SYSCALL(getegid)() == gid) return true;
  const int count = CNX_SYSCALL(getgroups)(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int got = CNX_SYSCALL(getgroups)(count, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<size_t>(i)] == gid) return true;
  }
  return false;
}

// Whether a new file of this process's can be given the owner and group of
// the file: root can give it any; a user only their own uid, and a group
// they are in, or the one a set-group-ID folder gives every new file.
bool MayGiveOwner(const struct statx& file, const struct statx* folder) {
  if (CNX_SYSCALL(geteuid)() == 0) return true;
  if (file.stx_uid != CNX_SYSCALL(geteuid)()) return false;
  if (folder != nullptr && (folder->stx_mode & S_ISGID) != 0 && folder->stx_gid == file.stx_gid) {
    return true;
  }
  return InGroup(file.stx_gid);
}

// The names of name's extended attributes; false with errno set.
bool AttributeNames(const char* name, std::vector<std::string>* names) {
  std::vector<char> list;
  for (;;) {
    const ssize_t size = CNX_SYSCALL(listxattr)(name, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;  // a file system without them: none
    list.resize(static_cast<size_t>(size) + 1);
    const ssize_t got = CNX_SYSCALL(listxattr)(name, list.data(), list.size());
    if (got >= 0) {
      for (size_t at = 0; at < static_cast<size_t>(got); at += strlen(&list[at]) + 1) {
        names->push_back(&list[at]);
      }
      return true;
    }
    if (errno != ERANGE) return false;  // ERANGE: it grew in between
  }
}

// One attribute's value; 0 when it is gone, -1 with errno set on failure.
int AttributeValue(const char* name, const char* attribute, std::vector<char>* value) {
  for (;;) {
    const ssize_t size = CNX_SYSCALL(getxattr)(name, attribute, nullptr, 0);
    if (size < 0) return errno == ENODATA ? 0 : -1;
    value->resize(static_cast<size_t>(size));
    const ssize_t got = CNX_SYSCALL(getxattr)(name, attribute, value->data(), value->size());
    if (got >= 0) {
      value->resize(static_cast<size_t>(got));
      return 1;
    }
    if (errno == ENODATA) return 0;
    if (errno != ERANGE) return -1;
  }
}

// security.* attributes (a label, capabilities) are the system's to set; a
// process that may not, or a file system that has none, leaves them out,
// as the kernel gives the new file its own label.
bool MayBeLeftOut(const std::string& attribute, int e) {
  return attribute.compare(0, 9, "security.") == 0 &&
         (e == EPERM || e == EACCES || e == ENOTSUP);
}

// The mode a new file takes from the source, as cp gives it: its permission
// bits less the umask.
int TakeSourceBits(int fd, HANDLE source) {
  struct stat from;
  if (CNX_SYSCALL(fstat)(HandleToFd(source), &from) != 0) return Failed(errno);
  // umask can only be read by setting it; nothing else of this process
  // makes a file meanwhile.
  const mode_t mask = CNX_SYSCALL(umask)(077);
  CNX_SYSCALL(umask)(mask);
  if (CNX_SYSCALL(fchmod)(fd, from.st_mode & 0777 & ~mask) != 0) return Failed(errno);
  return 1;
}

}  // namespace

int CnxMayReplace(const char* target) {
  // In an append-only folder no name can be taken away: neither the rename
  // over the file nor the removal of a new file that failed.
  struct statx folder;
  const bool folderKnown = StatOf(cnx_posix::FolderOf(target).c_str(), &folder) == 0;
  if (folderKnown && Unchangeable(folder)) return Failed(EPERM);
  struct statx file;
  if (StatOf(target, &file) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return 1;
    return Failed(errno);
  }
  if (!S_ISREG(file.stx_mode)) return 1;
  if (Unchangeable(file)) return Failed(EPERM);
  // The kernel's own answer, with the ACL and the effective ids: what the
  // open for writing of the overwrite in place would have been told.
  if (CNX_SYSCALL(faccessat)(AT_FDCWD, target, W_OK, AT_EACCESS) != 0) return Failed(errno);
  // What chown would say to a user who gives their file to another.
  if (!MayGiveOwner(file, folderKnown ? &folder : nullptr)) return Failed(EPERM);
  return 1;
}

int CnxTakeAttributes(HANDLE file, const char* target, HANDLE source) {
  const int fd = HandleToFd(file);
  struct stat old;
  if (CNX_SYSCALL(stat)(target, &old) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return TakeSourceBits(fd, source);
    return Failed(errno);
  }
  if (!S_ISREG(old.st_mode)) return TakeSourceBits(fd, source);

  // The owner first: a chown clears the set-ID bits that the mode then sets.
  struct stat mine;
  if (CNX_SYSCALL(fstat)(fd, &mine) != 0) return Failed(errno);
  if ((mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) &&
      CNX_SYSCALL(fchown)(fd, old.st_uid, old.st_gid) != 0) {
    return Failed(errno);
  }
  std::vector<std::string> names;
  if (!AttributeNames(target, &names)) return Failed(errno);
  std::vector<char> acl;
  bool hasAcl = false;
  // The other attributes while the file is still its owner's to write: a
  // user.* attribute needs write permission, which the mode may take away.
  for (const std::string& attribute : names) {
    std::vector<char> value;
    const int got = AttributeValue(target, attribute.c_str(), &value);
    if (got < 0 && !MayBeLeftOut(attribute, errno)) return Failed(errno);
    if (got <= 0) continue;
    if (attribute == kAccessAcl) {
      acl.swap(value);
      hasAcl = true;
      continue;
    }
    if (CNX_SYSCALL(fsetxattr)(fd, attribute.c_str(), value.data(), value.size(), 0) != 0 &&
        !MayBeLeftOut(attribute, errno)) {
      return Failed(errno);
    }
  }
  // An ACL that the folder's default ACL gave the new file is not the old
  // file's.
  if (!hasAcl && CNX_SYSCALL(fremovexattr)(fd, kAccessAcl) != 0 && errno != ENODATA &&
      errno != ENOTSUP) {
    return Failed(errno);
  }
  if (CNX_SYSCALL(fchmod)(fd, old.st_mode & 07777) != 0) return Failed(errno);
  if (hasAcl && CNX_SYSCALL(fsetxattr)(fd, kAccessAcl, acl.data(), acl.size(), 0) != 0) {
    return Failed(errno);
  }
  return 1;
}
