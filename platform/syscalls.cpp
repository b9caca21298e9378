// The table of system calls, each entry at first the real function.
#include "platform/syscalls.h"

CnxSyscallTable CnxSyscallTable::Real() {
  CnxSyscallTable table;
#define CNX_SYSCALL_REAL(name) table.name##_ = &::name;
  CNX_SYSCALLS(CNX_SYSCALL_REAL)
#undef CNX_SYSCALL_REAL
  return table;
}

// Filled before every other static object of the program, whose
// constructors may already make system calls (the address of an imported
// Windows function is known only when the program is loaded).
#if defined(__GNUC__)
#define CNX_FIRST_OF_ALL __attribute__((init_priority(101)))
#else
#define CNX_FIRST_OF_ALL
#endif

CNX_FIRST_OF_ALL CnxSyscallTable cnxSyscalls = CnxSyscallTable::Real();
