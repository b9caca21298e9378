// The errno that our layer translates into a Win32 error code (the first of
// them when several map to one code); EIO for a code it never gives.
#ifndef DUPSUM_PLATFORM_POSIX_ERRNO_FOR_CODE_H
#define DUPSUM_PLATFORM_POSIX_ERRNO_FOR_CODE_H

#include "platform/win32.h"

int CnxErrnoForCode(DWORD code);

// Sets the last error as the layer sets it for a call that failed with errno
// e: its code, and e for the system's text.
void CnxSetErrnoError(int e);

#endif  // DUPSUM_PLATFORM_POSIX_ERRNO_FOR_CODE_H
