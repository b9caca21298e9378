// A group of new files put on the medium together.
#ifndef DUPSUM_PLATFORM_FLUSH_H
#define DUPSUM_PLATFORM_FLUSH_H

#include <stddef.h>

#include "platform/win32.h"

// Puts the data and size of each file open at files (all on one file
// system, files of one folder), and the names of those that were made new,
// on the medium, as FlushFileBuffers does for each: 1, or 0 with the last
// error of the first that failed (*failed its index). On Linux a group on
// ext4, XFS, btrfs or F2FS is flushed with one flush of its file system
// (syncfs): one journal commit and one flush of the drive's cache, not one
// each; only where that call reports a failed write is each file flushed in
// turn, to say which. Elsewhere (FUSE, overlays, network file systems), on
// Windows, and for one file, each file is flushed in turn.
int CnxFlushTogether(const HANDLE* files, size_t count, size_t* failed);

#endif  // DUPSUM_PLATFORM_FLUSH_H
