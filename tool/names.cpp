// The names of one run: the copy's, its digest file's, the files that
// their links lead to, and the names of the new files made beside them.
#include <stdint.h>
#include <string.h>

#include <string>

#include "platform/paths.h"
#include "platform/syscalls.h"
#include "tool/messages.h"
#include "tool/tool.h"

namespace {

// The longest name a folder holds on the common file systems, in bytes.
const size_t kNameLimit = 255;
const char kNewFileMark[] = ".dupsum-";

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

void RemoveLeftoversOf(CnxFolder& folder, const char* target) {
  CnxString prefix;
  NewFilePrefix(target, prefix);
  folder.RemoveLeftovers(prefix.GetString() + CnxLastComponentStart(prefix.GetString()),
                         kNewFileLetters);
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
