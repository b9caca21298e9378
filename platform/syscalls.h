// The seam for system calls: the library's calls into the operating system
// for files, the clock, error texts, the console and the command line go
// through one entry of one table, which holds the real function unless a
// test has put another in its place.
//
// A call through the table is spelled CNX_SYSCALL(NAME)(...), on both
// systems. The Win32 calls that the library and the command make above
// platform/ (CNX_WIN32_CALLS below) are entries on both: kernel32's functions
// on Windows, our layer's on POSIX. Below them each system has entries of its
// own: on Windows the calls that only platform/windows/ makes (the console,
// the command line, code pages, full names and drive types); on POSIX the C
// library's calls that our Win32 layer makes. Either way a call is one indirect call. Each system's
// list stands beside its code, in platform/windows/ and platform/posix/.
//
// This header is the library's own: it is not installed, and platform/win32.h
// does not include it, so a program that uses the library sees neither the
// table nor its names, and calls the Win32 functions as ever.
//
// Called straight, and not here: the locks (critical sections) and
// GetCurrentProcessId, which have no failure to handle; lstrcmpA and the other string and byte-order helpers,
// which do not reach the system; the POSIX layer's start-up code, which runs
// before main; and the C runtime's own calls: standard output's stdio
// (fwrite and fflush of stdout, under the console output) and the time of
// day (time and localtime, for the digest file's header).
//
// Product code reads the table only. Entries are replaced through the test
// helper platform/testing/syscall_override.h, which nothing outside the tests
// includes.
#ifndef DUPSUM_PLATFORM_SYSCALLS_H
#define DUPSUM_PLATFORM_SYSCALLS_H

#include "platform/win32.h"  // the declarations the entries take their types from

// The Win32 calls made above platform/, entries on both systems.
#define CNX_WIN32_CALLS(X)      \
  X(CreateFileA)                \
  X(ReadFile)                   \
  X(GetOverlappedResult)        \
  X(CreateEventA)               \
  X(WriteFile)                  \
  X(CloseHandle)                \
  X(FlushFileBuffers)           \
  X(GetFileType)                \
  X(GetFileInformationByHandle) \
  X(SetFilePointerEx)           \
  X(SetFileInformationByHandle) \
  X(GetTickCount)               \
  X(FormatMessageA)             \
  X(LocalFree)                  \
  X(GetStdHandle)               \
  X(ReOpenFile)                 \
  X(MoveFileExA)                \
  X(DeleteFileA)                \
  X(CreateDirectoryA)           \
  X(FindFirstFileA)             \
  X(FindNextFileA)              \
  X(FindClose)                  \
  X(CreateThread)               \
  X(WaitForSingleObject)

#ifdef _WIN32
#include "platform/windows/syscalls.h"
#else
#include "platform/posix/syscalls.h"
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
