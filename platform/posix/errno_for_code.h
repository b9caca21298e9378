// The errno that our layer translates into a Win32 error code (the first of
// them when several map to one code); EIO for a code it never gives.
#ifndef DUPSUM_PLATFORM_POSIX_ERRNO_FOR_CODE_H
#define DUPSUM_PLATFORM_POSIX_ERRNO_FOR_CODE_H

#include "platform/win32.h"

int CnxErrnoForCode(DWORD code);

#endif  // DUPSUM_PLATFORM_POSIX_ERRNO_FOR_CODE_H
