// The new files of one run, made beside the files they are to replace and
// put in their place (CnxNewFile), and an old file moved aside for the time
// of the renames (CnxSetAside), each under a name of its own (NewFileName).
#include "platform/paths.h"
#include "platform/syscalls.h"
#include "tool/tool.h"

namespace {

// A name that is taken is tried again under another; this many times.
const unsigned kNewFileAttempts = 100;

}  // namespace

CnxNewFile::~CnxNewFile() { Discard(); }

int CnxNewFile::Create(CnxFolder& in, const char* target) {
  folder = &in;
  for (unsigned attempt = 0; attempt < kNewFileAttempts; ++attempt) {
    NewFileName(target, attempt, name);
    if (writer.OpenNewIn(in, name.GetString())) {
      CnxFolder::HoldNewFile(writer.GetHandle());
      made = 1;
      return 1;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return 0;
  }
  return 0;
}

int CnxNewFile::TakeAttributes(const char* target, HANDLE source) {
  return CnxTakeAttributes(writer.GetHandle(), target, source);
}

namespace {

// 1 when what stands at name in folder may be replaced or moved: nothing, or
// a regular file. A folder, a device or a FIFO that took its place since the
// run began is refused (ERROR_NOT_SUPPORTED), as the first check refuses
// one; so is a link: on POSIX the targets are the files that the links led
// to, so a link there is new, and on Windows a rename or removal by a link's
// name may reach the file it leads to (wine's do), which may be the source by
// then. 0 too, with the system's reason, when it cannot be asked.
int MayTakeThePlaceOf(CnxFolder& folder, const char* name, CnxEntryKind* there) {
  *there = folder.KindOf(name);
  if (*there == kCnxEntryUnknown) return 0;
  if (*there == kCnxOtherEntry || *there == kCnxLinkEntry) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  return 1;
}

}  // namespace

int CnxNewFile::PutInPlace(CnxFolder& in, const char* target) { return Place(in, target, 1); }

int CnxNewFile::PutInPlaceUnsynced(CnxFolder& in, const char* target) {
  return Place(in, target, 0);
}

int CnxNewFile::Place(CnxFolder& in, const char* target, int synced) {
  // Windows renames no file that is open without delete sharing.
  writer.Close();
  // Asked again on the folder's own handle just before the rename.
  CnxEntryKind there;
  if (!MayTakeThePlaceOf(in, target, &there)) return 0;
  if (!(synced ? in.Rename(name.GetString(), target, 1)
              : in.RenameUnsynced(name.GetString(), target, 1))) {
    // A rename made but not shown to be on the medium has put the file in
    // place all the same.
    const DWORD error = GetLastError();
    made = in.KindOf(name.GetString()) != kCnxNothingThere;
    renamed = !made;
    SetLastError(error);
    return 0;
  }
  made = 0;
  renamed = 1;
  return 1;
}

void CnxNewFile::Discard() {
  if (!made) return;
  const DWORD error = GetLastError();
  writer.Close();
  folder->Remove(name.GetString());
  made = 0;
  SetLastError(error);
}

int CnxSetAside::Take(CnxFolder& in, const char* at, HANDLE source) {
  folder = &in;
  target.Set(at);
  CnxEntryKind there;
  if (!MayTakeThePlaceOf(in, at, &there)) return 0;
  if (there == kCnxNothingThere) {
    SetLastError(ERROR_SUCCESS);
    return 1;
  }
  for (unsigned attempt = 0; attempt < kNewFileAttempts; ++attempt) {
    NewFileName(at, attempt, name);
    // Never over a file: a name that is taken stays the other file's.
    if (in.MoveAside(at, name.GetString(), source)) {
      taken = 1;
      return 1;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
      // A rename made but not shown to be on the medium is still to be put
      // back.
      taken = in.KindOf(name.GetString()) != kCnxNothingThere;
      SetLastError(error);
      return 0;
    }
  }
  return 0;
}

void CnxSetAside::PutBack() {
  if (!taken) return;
  const DWORD error = GetLastError();
  if (folder->Rename(name.GetString(), target.GetString(), 0)) taken = 0;
  SetLastError(error);
}

void CnxSetAside::Remove() {
  if (!taken) return;
  const DWORD error = GetLastError();
  folder->Remove(name.GetString());
  taken = 0;
  SetLastError(error);
}
