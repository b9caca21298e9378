// The seam for system calls: every call the library makes into the operating
// system goes through one entry of one table, which holds the real function
// unless a test has put another in its place.
//
// On Windows the entries are kernel32's functions, and platform/win32.h
// routes the library's calls of them (CreateFileA(...) and the rest, spelled
// as ever) through the table. On POSIX they are the C library's calls that
// our Win32 layer makes. Either way a call is one indirect call.
//
// Called straight, and not here: the locks (critical sections), which have
// no failure to handle; lstrcmpA and the other string and byte-order helpers,
// which do not reach the system; and the POSIX layer's start-up code, which
// runs before main.
//
// Product code reads the table only. Entries are replaced through the test
// helper platform/syscall_override.h, which nothing outside the tests
// includes.
#ifndef DUPSUM_PLATFORM_SYSCALLS_H
#define DUPSUM_PLATFORM_SYSCALLS_H

#include "platform/win32.h"  // the declarations the entries take their types from

#ifdef _WIN32
#define CNX_SYSCALLS(X)         \
  X(CreateFileA)                \
  X(ReadFile)                   \
  X(WriteFile)                  \
  X(CloseHandle)                \
  X(SetFilePointerEx)           \
  X(FlushFileBuffers)           \
  X(GetFileType)                \
  X(GetFileInformationByHandle) \
  X(GetTickCount)               \
  X(FormatMessageA)             \
  X(LocalFree)                  \
  X(GetStdHandle)               \
  X(GetConsoleMode)             \
  X(GetConsoleOutputCP)         \
  X(MultiByteToWideChar)        \
  X(WriteConsoleW)
#else
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#define CNX_SYSCALLS(X) \
  X(open)               \
  X(read)               \
  X(write)              \
  X(close)              \
  X(lseek)              \
  X(stat)               \
  X(fstat)              \
  X(posix_fadvise)      \
  X(fdatasync)          \
  X(fsync)              \
  X(sync_file_range)    \
  X(clock_gettime)      \
  X(isatty)             \
  X(setlocale)          \
  X(nl_langinfo)        \
  X(iconv_open)         \
  X(iconv)              \
  X(iconv_close)
#endif

class CnxSyscallTable {
 public:
  // Get_NAME() gives the entry's current function; CNX_SYSCALL(NAME) calls it.
#define CNX_SYSCALL_READER(name) \
  decltype(&::name) Get_##name() const { return name##_; }
  CNX_SYSCALLS(CNX_SYSCALL_READER)
#undef CNX_SYSCALL_READER

  // A table whose every entry is the real function.
  static CnxSyscallTable Real();

 private:
  friend class CnxSyscallOverride;
#define CNX_SYSCALL_ENTRY(name) decltype(&::name) name##_;
  CNX_SYSCALLS(CNX_SYSCALL_ENTRY)
#undef CNX_SYSCALL_ENTRY
};

extern CnxSyscallTable cnxSyscalls;

#define CNX_SYSCALL(name) (cnxSyscalls.Get_##name())

#endif  // DUPSUM_PLATFORM_SYSCALLS_H
