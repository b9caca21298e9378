// A group of new files put on the medium together.
#ifndef DUPSUM_PLATFORM_FLUSH_H
#define DUPSUM_PLATFORM_FLUSH_H

#include <stddef.h>

#include "platform/win32.h"

// Puts the data and size of each file open at files (all on one file
// system, files of one folder), and the names of those that were made new,
// on the medium, as FlushFileBuffers does for each: 1, or 0 with the last
// error of the first that failed (*failed its index). On Linux the file
// system is flushed in one call first (syncfs), so that each file's own
// flush after it finds nothing left to write but the errors its writes
// met; a group of small files then costs one journal commit, not one each.
// On Windows each file is flushed in turn.
int CnxFlushTogether(const HANDLE* files, size_t count, size_t* failed);

#endif  // DUPSUM_PLATFORM_FLUSH_H
