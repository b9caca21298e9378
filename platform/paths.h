// File names as the system reads them: where the last component of a name
// begins, which file a name leads to through its links, and which names are
// no files at all.
#ifndef DUPSUM_PLATFORM_PATHS_H
#define DUPSUM_PLATFORM_PATHS_H

#include <stddef.h>

#include <string>

// Where the last component of name begins: after its last folder separator
// ('/'; on Windows also '\' and a drive's colon), 0 when it has none.
size_t CnxLastComponentStart(const char* name);

// The name of the file that name leads to, its symbolic links followed (a
// relative link read from the link's folder), so that a file put under that
// name replaces the link's target and the link stays. A name with nothing
// there yet, a dangling link's target among them, is where the file will
// be. On Windows the name as given. false, with the last error set, when
// the links cannot be read (a loop of links, among others).
bool CnxResolveLinks(const char* name, std::string* target);

// 1 for a name of Windows' device namespace (\\.\ and \\?\GLOBALROOT):
// opening one, even only to ask what it is, can take a pipe's one instance
// or reach a device. Elsewhere such a name is an ordinary file name: 0.
int CnxIsDeviceNamespaceName(const char* name);

#endif  // DUPSUM_PLATFORM_PATHS_H
