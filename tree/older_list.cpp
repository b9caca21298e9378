// The older list beside DESTINATION, read before the walk: which files it
// describes, and the lines to keep of those this run does not touch.
#include "check/check.h"
#include "foundation/file.h"
#include "tree/tree.h"

int CnxOlderList::Read(const char* name) {
  entries.clear();
  exists = false;
  CnxWinReadableFile file;
  if (!file.Open(name)) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      SetLastError(ERROR_SUCCESS);
      return 1;
    }
    return 0;
  }
  exists = true;
  // Read as dupcheck reads it: the lines that are neither format are no
  // file's, and are not kept.
  CnxDigestReader reader(file);
  CnxDigestEntry entry;
  for (;;) {
    const int got = reader.Next(&entry);
    if (got < 0) return 0;
    if (got == 0) break;
    entries[entry.name] = entry.hex;
  }
  SetLastError(ERROR_SUCCESS);
  return 1;
}
