// File names as the system reads them: where the last component of a name
// begins, which file a name leads to through its links, and which names are
// no files at all.
#ifndef DUPSUM_PLATFORM_PATHS_H
#define DUPSUM_PLATFORM_PATHS_H

#include <stddef.h>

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

// Gives the file open at handle the permission bits of the regular file
// that name leads to, as a file that is overwritten keeps them; nothing
// when nothing is there, or on Windows, where a file's attributes are not
// carried over. Set through the handle, so no name can turn it to another
// file. 1, or 0 with the last error set.
int CnxTakePermissionBits(HANDLE file, const char* name);

// 1 when a read past the cache of the file open at handle (named name) can
// reach its medium; 0 where a cache that the process does not control stands
// between: a FUSE or network file system, or a loop device that reads its
// backing file through the cache (Linux); a remote drive (Windows).
int CnxReadsReachTheMedium(HANDLE file, const char* name);

#endif  // DUPSUM_PLATFORM_PATHS_H
