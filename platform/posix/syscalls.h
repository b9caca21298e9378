// Our Win32 layer's functions that are called above platform/, and the C
// library's calls that the layer makes, one entry each in the system-call
// table (platform/syscalls.h), with the headers that declare them.
#ifndef DUPSUM_PLATFORM_POSIX_SYSCALLS_H
#define DUPSUM_PLATFORM_POSIX_SYSCALLS_H

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/aio_calls.h"

// Applies the macro passed as X to one bare name after another, the CNX_WIN32_CALLS names first,
// so whoever expands the list decides what a row becomes. Calls written as CNX_SYSCALL(name) are
// the ones a test can redirect: with ReplacedFallocate installed through Set_fallocate, two EINTR
// answers make SetFileInformationByHandle's retry loop reach it three times. A direct call
// bypasses such a replacement, as StandardDescriptors does on purpose, so its dup2 needs no row
// here. Every row but the last must end in a backslash, and a // comment inside the list would
// swallow the rows spliced after it.
#define CNX_SYSCALLS(X) \
  CNX_WIN32_CALLS(X)    \
  X(open)               \
  X(fcntl)              \
  X(lseek)              \
  X(lstat)              \
  X(realpath)           \
  X(read)               \
  X(write)              \
  X(close)              \
  X(dup3)               \
  X(stat)               \
  X(fstat)              \
  X(fstatfs)            \
  X(posix_fadvise)      \
  X(fdatasync)          \
  X(fsync)              \
  X(syncfs)             \
  X(sync_file_range)    \
  X(io_setup)           \
  X(io_submit)          \
  X(io_getevents)       \
  X(io_destroy)         \
  X(fallocate)          \
  X(ftruncate)          \
  X(clock_gettime)      \
  X(isatty)             \
  X(ioctl)              \
  X(setlocale)          \
  X(nl_langinfo)        \
  X(iconv_open)         \
  X(iconv)              \
  X(iconv_close)        \
  X(readlink)           \
  X(symlink)            \
  X(mkdir)              \
  X(fchmod)             \
  X(fchown)             \
  X(statx)              \
  X(faccessat)          \
  X(geteuid)            \
  X(getegid)            \
  X(getgroups)          \
  X(umask)              \
  X(listxattr)          \
  X(getxattr)           \
  X(fsetxattr)          \
  X(fremovexattr)       \
  X(rename)             \
  X(unlink)             \
  X(opendir)            \
  X(readdir)            \
  X(closedir)           \
  X(fdopendir)          \
  X(openat)             \
  X(fstatat)            \
  X(unlinkat)           \
  X(renameat)           \
  X(flock)              \
  X(pthread_create)     \
  X(sigaction)          \
  X(sigprocmask)        \
  X(raise)

#endif  // DUPSUM_PLATFORM_POSIX_SYSCALLS_H
