// The table of system calls, each entry at first the real function.
#include "platform/win32.h"

struct CnxSyscallDefaults {
  static CnxSyscallTable Make() {
    CnxSyscallTable table;
#define CNX_SYSCALL_DEFAULT(name) table.name##_ = &::name;
    CNX_SYSCALLS(CNX_SYSCALL_DEFAULT)
#undef CNX_SYSCALL_DEFAULT
    return table;
  }
};

// Filled before every other static object of the program, whose
// constructors may already make system calls (the address of an imported
// Windows function is known only when the program is loaded).
#if defined(__GNUC__)
#define CNX_FIRST_OF_ALL __attribute__((init_priority(101)))
#else
#define CNX_FIRST_OF_ALL
#endif

extern const CnxSyscallTable cnxSyscallDefaults;  // the tests' way back

CNX_FIRST_OF_ALL CnxSyscallTable cnxSyscalls = CnxSyscallDefaults::Make();
CNX_FIRST_OF_ALL const CnxSyscallTable cnxSyscallDefaults = CnxSyscallDefaults::Make();
