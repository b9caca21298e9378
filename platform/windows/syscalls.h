// kernel32's and shell32's functions that the library calls, one entry each
// in the system-call table (platform/syscalls.h): the Win32 calls made above
// platform/, and those that only platform/windows/ makes.
#ifndef DUPSUM_PLATFORM_WINDOWS_SYSCALLS_H
#define DUPSUM_PLATFORM_WINDOWS_SYSCALLS_H

#define CNX_SYSCALLS(X)         \
  CNX_WIN32_CALLS(X)            \
  X(GetConsoleMode)             \
  X(GetConsoleScreenBufferInfo) \
  X(MultiByteToWideChar)        \
  X(WriteConsoleW)              \
  X(GetACP)                     \
  X(GetCommandLineW)            \
  X(CommandLineToArgvW)         \
  X(WideCharToMultiByte)        \
  X(GetFullPathNameA)           \
  X(GetDriveTypeA)              \
  X(GetFileAttributesA)         \
  X(SetConsoleCtrlHandler)      \
  X(ExitProcess)                \
  X(Sleep)                      \
  X(CreateMutexA)               \
  X(ReleaseMutex)               \
  X(CreateHardLinkA)

#endif  // DUPSUM_PLATFORM_WINDOWS_SYSCALLS_H
