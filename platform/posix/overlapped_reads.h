// The layer's reads with an OVERLAPPED (ReadFile, GetOverlappedResult) and
// its events (CreateEventA), which win32_files.cpp's functions hand over to.
#ifndef DUPSUM_PLATFORM_POSIX_OVERLAPPED_READS_H
#define DUPSUM_PLATFORM_POSIX_OVERLAPPED_READS_H

#include "platform/posix/handles.h"
#include "platform/win32.h"

namespace cnx_posix {

// ReadFile with an OVERLAPPED, as platform/win32.h says.
BOOL ReadOverlapped(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                    LPOVERLAPPED overlapped);
// Waits for the reads of the handle still under way and lets its AIO go;
// CloseHandle calls it before the descriptor is closed.
void EndOverlappedReads(HandleRecord* record);
// Ends the AIO contexts that ended handles left for later ones: the next
// handle then asks the kernel for its own (io_setup), as a test of a kernel
// that refuses AIO needs.
void EndIdleAioContexts();
// CloseHandle of an event's handle.
BOOL CloseEvent(HandleRecord* record);

}  // namespace cnx_posix

#endif  // DUPSUM_PLATFORM_POSIX_OVERLAPPED_READS_H
