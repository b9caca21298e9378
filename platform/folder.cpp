// What the folder object is on either system: its end, which folder it is
// (and so the order in which two are locked), and which names are those of
// new files.
#include "platform/folder.h"

#include <stdlib.h>
#include <string.h>

#include "platform/syscalls.h"

CnxFolder::~CnxFolder() { Close(); }

void CnxFolder::Close() {
  Unlock();
  if (folder != INVALID_HANDLE_VALUE) CNX_SYSCALL(CloseHandle)(folder);
  folder = INVALID_HANDLE_VALUE;
  free(path);
  path = nullptr;
}

int CnxFolder::IsSameFolder(const CnxFolder& other) const {
  return folder != INVALID_HANDLE_VALUE && other.folder != INVALID_HANDLE_VALUE &&
         volume == other.volume && indexHigh == other.indexHigh && indexLow == other.indexLow;
}

int CnxFolder::LocksBefore(const CnxFolder& other) const {
  if (volume != other.volume) return volume < other.volume;
  if (indexHigh != other.indexHigh) return indexHigh < other.indexHigh;
  return indexLow < other.indexLow;
}

bool CnxFolder::IsLeftoverName(const char* name, const char* prefix, size_t letters) {
  const size_t length = strlen(prefix);
  if (strncmp(name, prefix, length) != 0 || strlen(name) != length + letters) return false;
  for (const char* p = name + length; *p != '\0'; ++p) {
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'z'))) return false;
  }
  return true;
}
