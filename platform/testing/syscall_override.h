// For tests only: replaces entries of the system-call table (platform/
// syscalls.h) so that a chosen call fails, stops short or lies, in process.
// Product code never includes this header.
//
//   CnxSyscallOverride::Set_ReadFile(MyReadFile);  // Windows
//   CnxSyscallOverride::Set_read(MyRead);          // POSIX
//   ...
//   CnxSyscallOverride::RestoreAll();
//
// A replacement usually ends by calling the real function, Real_NAME().
#ifndef DUPSUM_PLATFORM_SYSCALL_OVERRIDE_H
#define DUPSUM_PLATFORM_SYSCALL_OVERRIDE_H

#include "platform/syscalls.h"

class CnxSyscallOverride {
 public:
  // Set_NAME(f) puts f in the entry (null: the real function again) and
  // returns what was there; Real_NAME() is the real function.
#define CNX_SYSCALL_SETTER(name)                                                    \
  static decltype(&::name) Set_##name(decltype(&::name) with) {                     \
    const decltype(&::name) old = cnxSyscalls.name##_;                              \
    cnxSyscalls.name##_ = with != nullptr ? with : &::name;                         \
    return old;                                                                     \
  }                                                                                 \
  static decltype(&::name) Real_##name() { return &::name; }
  CNX_SYSCALLS(CNX_SYSCALL_SETTER)
#undef CNX_SYSCALL_SETTER

  // Every entry back to the real function.
  static void RestoreAll() { cnxSyscalls = CnxSyscallTable::Real(); }
};

#endif  // DUPSUM_PLATFORM_SYSCALL_OVERRIDE_H
