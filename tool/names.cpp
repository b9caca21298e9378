// The names of one run, and the new files made beside the files they are to
// replace.
#include <stdint.h>
#include <string.h>

#include <string>

#include "foundation/file.h"
#include "platform/paths.h"
#include "platform/syscalls.h"
#include "tool/messages.h"
#include "tool/tool.h"

namespace {

// The longest name a folder holds on the common file systems, in bytes.
const size_t kNameLimit = 255;
const char kNewFileMark[] = ".dupsum-";
// A name that is taken is tried again under another; this many times.
const unsigned kNewFileAttempts = 100;

void SetTarget(const char* name, CnxString& target) {
  std::string resolved;
  // Links that cannot be read leave the name as typed: every call on it
  // then fails the same way, or replaces the link itself.
  target.Set(CnxResolveLinks(name, &resolved) ? resolved.c_str() : name);
}

}  // namespace

void DigestFileName(const char* destination, CnxString& out) {
  out.Set(destination).Append(kDigestFileSuffix);
}

void MakeCopyNames(const char* source, const char* destination, CnxCopyNames& names) {
  names.source.Set(source);
  names.destination.Set(destination);
  DigestFileName(destination, names.digest);
  SetTarget(names.destination.GetString(), names.destinationTarget);
  SetTarget(names.digest.GetString(), names.digestTarget);
}

void NewFilePrefix(const char* target, CnxString& out) {
  const size_t start = CnxLastComponentStart(target);
  std::string name(target, start);
  const char* last = target + start;
  size_t keep = strlen(last);
  const size_t added = 1 + (sizeof kNewFileMark - 1) + kNewFileLetters;
  if (keep + added > kNameLimit) {
    // Cut after a byte below 0x80: it ends a character in UTF-8 and in
    // Shift_JIS alike, so no character is split.
    keep = kNameLimit - added;
    while (keep > 0 && static_cast<unsigned char>(last[keep - 1]) >= 0x80) --keep;
  }
  name += '.';
  name.append(last, keep);
  name += kNewFileMark;
  out.Set(name.c_str());
}

void NewFileName(const char* target, unsigned attempt, CnxString& out) {
  NewFilePrefix(target, out);
  std::string name = out.GetString();
  uint32_t x = GetCurrentProcessId() * 2654435761u ^ CNX_SYSCALL(GetTickCount)() ^
               (attempt + 1) * 0x9E3779B9u;
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  static const char kLetters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int i = 0; i < kNewFileLetters; ++i) {
    name += kLetters[x % 36];
    x /= 36;
  }
  out.Set(name.c_str());
}

CnxNewFile::~CnxNewFile() { Discard(); }

int CnxNewFile::Create(const char* target) {
  for (unsigned attempt = 0; attempt < kNewFileAttempts; ++attempt) {
    NewFileName(target, attempt, name);
    if (writer.OpenNew(name.GetString())) {
      CnxFolder::HoldNewFile(writer.GetHandle());
      made = 1;
      return 1;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return 0;
  }
  return 0;
}

int CnxNewFile::PutInPlace(CnxFolder& folder, const char* target) {
  // Only now: bits that forbid reading would have barred the read-back.
  if (!CnxTakePermissionBits(writer.GetHandle(), target)) return 0;
  // Windows renames no file that is open without delete sharing.
  writer.Close();
  if (!folder.Rename(name.GetString(), target, 1)) {
    // A rename made but not shown to be on the medium has put the file in
    // place all the same.
    const DWORD error = GetLastError();
    CnxWinFileQuery stillHere;
    made = stillHere.Open(name.GetString());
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
  CNX_SYSCALL(DeleteFileA)(name.GetString());
  made = 0;
  SetLastError(error);
}

int CnxSetAside::Take(CnxFolder& in, const char* at) {
  folder = &in;
  target.Set(at);
  for (unsigned attempt = 0; attempt < kNewFileAttempts; ++attempt) {
    NewFileName(at, attempt, name);
    // Never over a file: a name that is taken stays the other file's.
    if (folder->Rename(at, name.GetString(), 0)) {
      taken = 1;
      return 1;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) {
      SetLastError(ERROR_SUCCESS);
      return 1;
    }
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
      // A rename made but not shown to be on the medium is still to be put
      // back.
      CnxWinFileQuery aside;
      taken = aside.Open(name.GetString());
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
  CNX_SYSCALL(DeleteFileA)(name.GetString());
  taken = 0;
  SetLastError(error);
}
