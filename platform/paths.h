// File names as the system reads them: where the last component of a name
// begins, which file a name leads to through its links, and which names are
// no files at all.
#ifndef DUPSUM_PLATFORM_PATHS_H
#define DUPSUM_PLATFORM_PATHS_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "platform/win32.h"

// Where the last component of name begins: after its last folder separator
// ('/'; on Windows also '\' and a drive's colon), 0 when it has none.
size_t CnxLastComponentStart(const char* name);

// The separator that joins a folder's name and a name in it: '/' (on
// Windows '\\').
char CnxFolderSeparator();

// 1 when name does not depend on the working folder: it begins with '/' (on
// Windows also with '\\', or with a drive's letter and colon); else 0.
int CnxIsAbsoluteName(const char* name);

// The name of the file that name leads to, its symbolic links followed (a
// relative link read from the link's folder), so that a file put under that
// name replaces the link's target and the link stays. A name with nothing
// there yet, a dangling link's target among them, is where the file will
// be. On Windows the name as given. false, with the last error set, when
// the links cannot be read (a loop of links, among others).
bool CnxResolveLinks(const char* name, std::string* target);

// 1 for a name of Windows' device namespace, with either slash: \\.\NAME,
// and \\?\NAME or \??\NAME but for a drive's folder (\\?\C:\...) and a share
// (\\?\UNC\...); \\?\GLOBALROOT in any case among them. Opening one, even
// only to ask what it is, reaches a device, and may take a pipe's one
// instance (\\.\pipe\NAME, \\?\pipe\NAME). 0 for every other name, and for
// every name elsewhere, where such a name is an ordinary file name.
int CnxIsDeviceNamespaceName(const char* name);

// Whether the file at target may be replaced by a file made beside it, as
// an overwrite in place would have been allowed to: 1 when nothing is there
// or it may; else 0, with the system's reason as the last error, before
// anything is made. Refused (ERROR_ACCESS_DENIED): a file the process may
// not write (its mode, its ACL; on Windows its read-only attribute), an
// immutable or append-only one, one in an append-only folder (where neither
// the rename nor the removal of a new file can be done), and one whose owner
// and group the process could not give the new file (a user's run on a file
// that another user owns), as the replacement would change who owns it.
// Asked of the name; a root process may replace a file of mode 0444.
int CnxMayReplace(const char* target);

// Gives the new file open at file what an overwrite in place would have
// kept of the regular file at target: its owner and group, permission bits,
// POSIX ACL and extended attributes (security.* ones only where the process
// may set them); on Windows its hidden, system, archive and not-indexed
// attributes (its security is the folder's inherited one, as a rename
// leaves it). Set through the handle, so no name can turn it to another
// file. When nothing is there, on POSIX the permission bits of the file open
// at source, less the umask, as cp gives a new file. 1, or 0 with the last
// error.
int CnxTakeAttributes(HANDLE file, const char* target, HANDLE source);

// 1 when a read past the cache of the file open at handle (named name) can
// reach its medium; 0 where a cache that the process does not control stands
// between: a FUSE or network file system, or a loop device that reads its
// backing file through the cache (Linux); a remote drive (Windows).
int CnxReadsReachTheMedium(HANDLE file, const char* name);

// The write-back of a file written in sequence, spread over its writing, so
// that its flush finds little left to write and the read from the medium
// little to drop: the bytes from start to end, just written, are given to
// the system to write to the medium without waiting, and those from
// previous to start, given to it the time before, are waited for and their
// pages dropped from the cache (on Linux; Windows has nothing to do, see
// its body). 1, or 0 with the system's reason when the write-back of the
// earlier bytes failed: a write that did not reach the medium, which the
// caller must take as the write's failure, since the system may tell it
// only once.
int CnxWriteBehind(HANDLE file, int64_t previous, int64_t start, int64_t end);

#endif  // DUPSUM_PLATFORM_PATHS_H
