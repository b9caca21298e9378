// kernel32's functions that the library calls, one entry each in the
// system-call table (platform/syscalls.h), and the routing that sends the
// library's calls of them, spelled as ever, through the table.
//
// The routing is for the library's and the command's own sources: a file
// that calls one of these functions includes platform/syscalls.h. Programs
// that use the library never see it, so a class of theirs may have a member
// named ReadFile.
#ifndef DUPSUM_PLATFORM_WINDOWS_SYSCALLS_H
#define DUPSUM_PLATFORM_WINDOWS_SYSCALLS_H

#define CNX_SYSCALLS(X)         \
  X(CreateFileA)                \
  X(ReadFile)                   \
  X(WriteFile)                  \
  X(CloseHandle)                \
  X(FlushFileBuffers)           \
  X(GetFileType)                \
  X(GetFileInformationByHandle) \
  X(SetFilePointerEx)           \
  X(GetTickCount)               \
  X(FormatMessageA)             \
  X(LocalFree)                  \
  X(GetStdHandle)               \
  X(GetConsoleMode)             \
  X(MultiByteToWideChar)        \
  X(WriteConsoleW)              \
  X(ReOpenFile)                 \
  X(MoveFileExA)                \
  X(DeleteFileA)                \
  X(GetACP)                     \
  X(GetCommandLineW)            \
  X(CommandLineToArgvW)         \
  X(WideCharToMultiByte)        \
  X(GetFullPathNameA)           \
  X(GetDriveTypeA)              \
  X(FindFirstFileA)             \
  X(FindNextFileA)              \
  X(FindClose)                  \
  X(CreateThread)               \
  X(WaitForSingleObject)

// Function-like macros: &::CreateFileA, as the table takes it, is left alone.
#define CreateFileA(...) CNX_SYSCALL(CreateFileA)(__VA_ARGS__)
#define ReadFile(...) CNX_SYSCALL(ReadFile)(__VA_ARGS__)
#define WriteFile(...) CNX_SYSCALL(WriteFile)(__VA_ARGS__)
#define CloseHandle(...) CNX_SYSCALL(CloseHandle)(__VA_ARGS__)
#define FlushFileBuffers(...) CNX_SYSCALL(FlushFileBuffers)(__VA_ARGS__)
#define GetFileType(...) CNX_SYSCALL(GetFileType)(__VA_ARGS__)
#define GetFileInformationByHandle(...) CNX_SYSCALL(GetFileInformationByHandle)(__VA_ARGS__)
#define SetFilePointerEx(...) CNX_SYSCALL(SetFilePointerEx)(__VA_ARGS__)
#define GetTickCount(...) CNX_SYSCALL(GetTickCount)(__VA_ARGS__)
#define FormatMessageA(...) CNX_SYSCALL(FormatMessageA)(__VA_ARGS__)
#define LocalFree(...) CNX_SYSCALL(LocalFree)(__VA_ARGS__)
#define GetStdHandle(...) CNX_SYSCALL(GetStdHandle)(__VA_ARGS__)
#define GetConsoleMode(...) CNX_SYSCALL(GetConsoleMode)(__VA_ARGS__)
#define MultiByteToWideChar(...) CNX_SYSCALL(MultiByteToWideChar)(__VA_ARGS__)
#define WriteConsoleW(...) CNX_SYSCALL(WriteConsoleW)(__VA_ARGS__)
#define ReOpenFile(...) CNX_SYSCALL(ReOpenFile)(__VA_ARGS__)
#define MoveFileExA(...) CNX_SYSCALL(MoveFileExA)(__VA_ARGS__)
#define DeleteFileA(...) CNX_SYSCALL(DeleteFileA)(__VA_ARGS__)
#define GetACP(...) CNX_SYSCALL(GetACP)(__VA_ARGS__)
#define GetCommandLineW(...) CNX_SYSCALL(GetCommandLineW)(__VA_ARGS__)
#define CommandLineToArgvW(...) CNX_SYSCALL(CommandLineToArgvW)(__VA_ARGS__)
#define WideCharToMultiByte(...) CNX_SYSCALL(WideCharToMultiByte)(__VA_ARGS__)
#define GetFullPathNameA(...) CNX_SYSCALL(GetFullPathNameA)(__VA_ARGS__)
#define GetDriveTypeA(...) CNX_SYSCALL(GetDriveTypeA)(__VA_ARGS__)
#define FindFirstFileA(...) CNX_SYSCALL(FindFirstFileA)(__VA_ARGS__)
#define FindNextFileA(...) CNX_SYSCALL(FindNextFileA)(__VA_ARGS__)
#define FindClose(...) CNX_SYSCALL(FindClose)(__VA_ARGS__)
#define CreateThread(...) CNX_SYSCALL(CreateThread)(__VA_ARGS__)
#define WaitForSingleObject(...) CNX_SYSCALL(WaitForSingleObject)(__VA_ARGS__)

#endif  // DUPSUM_PLATFORM_WINDOWS_SYSCALLS_H
