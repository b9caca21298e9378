// Whether a read past the cache reaches a medium: none of this stands in for
// a Win32 call. It asks the file's file system (statfs), the loop device
// beneath it and that device's backing file (/sys/dev/block), and, for file
// systems that show a device number of their own (btrfs, overlayfs), the
// mount that holds the file (/proc/self/mountinfo), down a chain of them.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/posix/handles.h"
#include "platform/posix/retry.h"
#include "platform/syscalls.h"

using cnx_posix::HandleToFd;
using cnx_posix::OpenRetrying;
using cnx_posix::RetryOnEintr;

namespace {

// A loop device's attribute in /sys ("dio", "backing_file"), without its
// line feed; empty when it cannot be read.
std::string LoopAttribute(dev_t device, const char* attribute) {
  const std::string path = "/sys/dev/block/" + std::to_string(major(device)) + ":" +
                           std::to_string(minor(device)) + "/loop/" + attribute;
  const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  char text[4096];
  const ssize_t n = CNX_SYSCALL(read)(fd, text, sizeof text);
  CNX_SYSCALL(close)(fd);
  std::string value(text, n > 0 ? static_cast<size_t>(n) : 0);
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

// The whole of a file of /proc; empty when it cannot be read.
std::string ProcFile(const std::string& path) {
  std::string text;
  const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char block[4096];
  for (;;) {
    const ssize_t n = RetryOnEintr([&] { return CNX_SYSCALL(read)(fd, block, sizeof block); });
    if (n <= 0) break;
    text.append(block, static_cast<size_t>(n));
  }
  CNX_SYSCALL(close)(fd);
  return text;
}

// mountinfo's field with its octal escapes (a blank as \040) undone.
std::string Unescaped(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3') {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// What /proc/self/mountinfo says of the mount that holds fd, found by the
// mount's ID in the descriptor's /proc/self/fdinfo: the file system's type,
// the mount's source and the file system's options. false when it cannot
// be told.
struct MountFacts {
  std::string type, source, options;
};
bool MountOf(int fd, MountFacts* mount) {
  const std::string info = ProcFile("/proc/self/fdinfo/" + std::to_string(fd));
  const size_t at = info.find("mnt_id:");
  if (at == std::string::npos) return false;
  const std::string id = std::to_string(strtoul(info.c_str() + at + 7, nullptr, 10));
  const std::string table = ProcFile("/proc/self/mountinfo");
  size_t line = 0;
  while (line < table.size()) {
    size_t end = table.find('\n', line);
    if (end == std::string::npos) end = table.size();
    std::vector<std::string> fields;
    for (size_t from = line; from < end;) {
      size_t to = table.find(' ', from);
      if (to == std::string::npos || to > end) to = end;
      fields.push_back(table.substr(from, to - from));
      from = to + 1;
    }
    line = end + 1;
    if (fields.empty() || fields[0] != id) continue;
    for (size_t i = 6; i + 3 < fields.size(); ++i) {
      if (fields[i] != "-") continue;
      mount->type = Unescaped(fields[i + 1]);
      mount->source = Unescaped(fields[i + 2]);
      mount->options = Unescaped(fields[i + 3]);
      return true;
    }
    return false;
  }
  return false;
}

bool ReachesTheMedium(int fd, bool backing, int depth);

// An overlay's files lie in its upper folder or in one of its lower ones:
// its reads reach the medium only where every layer's do. Layers that
// cannot be looked at are taken as a cache the command cannot see past.
bool LayersReachTheMedium(const std::string& options, int depth) {
  std::vector<std::string> layers;
  for (size_t from = 0; from <= options.size();) {
    size_t to = options.find(',', from);
    if (to == std::string::npos) to = options.size();
    const std::string option = options.substr(from, to - from);
    from = to + 1;
    for (const char* key : {"upperdir=", "lowerdir=", "lowerdir+=", "datadir+="}) {
      if (option.compare(0, strlen(key), key) != 0) continue;
      const std::string value = option.substr(strlen(key));
      for (size_t start = 0; start <= value.size();) {
        size_t colon = value.find(':', start);
        if (colon == std::string::npos) colon = value.size();
        if (colon > start) layers.push_back(value.substr(start, colon - start));
        start = colon + 1;
      }
    }
  }
  if (layers.empty()) return false;
  for (const std::string& layer : layers) {
    const int layerFd = OpenRetrying(layer.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (layerFd < 0) return false;
    const bool reaches = ReachesTheMedium(layerFd, false, depth + 1);
    CNX_SYSCALL(close)(layerFd);
    if (!reaches) return false;
  }
  return true;
}

// Whether a read of the file open at fd that gets past the cache of its own
// file system reaches a medium. backing: the file is a loop device's backing
// file, whose cache no one drops for the reads of the loop device.
bool ReachesTheMedium(int fd, bool backing, int depth) {
  (void)backing;  // asked only where the kernel reports direct I/O's alignment
  // File systems whose reads go through a daemon or a server, which reads
  // its own medium through a cache of its own: FUSE, NFS, SMB and CIFS, 9P,
  // Ceph, AFS; and those with no medium behind their pages at all: tmpfs
  // and ramfs.
  static const unsigned long kThroughAnother[] = {
      0x65735546ul,  // FUSE
      0x6969ul,      // NFS
      0x517Bul,      // SMB
      0xFF534D42ul,  // CIFS
      0xFE534D42ul,  // SMB2
      0x01021997ul,  // 9P
      0x00C36400ul,  // Ceph
      0x5346414Ful,  // AFS
      0x01021994ul,  // tmpfs
      0x858458F6ul,  // ramfs
  };
  struct statfs fs;
  if (CNX_SYSCALL(fstatfs)(fd, &fs) == 0) {
    for (const unsigned long type : kThroughAnother) {
      if (static_cast<unsigned long>(fs.f_type) == type) return false;
    }
  }
  // A backing file on a file system that serves direct I/O from its cache
  // (ext4 with data=journal, btrfs) says so: no alignment for direct I/O.
#ifdef STATX_DIOALIGN
  if (backing) {
    struct statx sx;
    memset(&sx, 0, sizeof sx);
    if (CNX_SYSCALL(statx)(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &sx) == 0 &&
        (sx.stx_mask & STATX_DIOALIGN) != 0 && sx.stx_dio_mem_align == 0) {
      return false;
    }
  }
#endif
  struct stat st;
  if (CNX_SYSCALL(fstat)(fd, &st) != 0) return true;
  if (depth >= 8) return true;
  dev_t device = st.st_dev;
  // btrfs and overlayfs show a device number of their own, no block
  // device's: the mount says what lies beneath (an overlay's layers, the
  // device btrfs was mounted from).
  if (major(device) == 0) {
    MountFacts mount;
    if (MountOf(fd, &mount)) {
      if (mount.type == "overlay") return LayersReachTheMedium(mount.options, depth);
      struct stat source;
      if (CNX_SYSCALL(stat)(mount.source.c_str(), &source) == 0 && S_ISBLK(source.st_mode)) {
        device = source.st_rdev;
      }
    }
  }
  // A loop device reads its backing file through that file's cache unless
  // it was attached with direct I/O (its dio attribute 1); and then the
  // backing file's own file system must reach its medium.
  if (major(device) != 7) return true;
  if (LoopAttribute(device, "dio") == "0") return false;
  const std::string file = LoopAttribute(device, "backing_file");
  if (file.empty()) return true;
  const int backingFd = OpenRetrying(file.c_str(), O_PATH | O_CLOEXEC);
  if (backingFd < 0) return true;
  const bool reaches = ReachesTheMedium(backingFd, true, depth + 1);
  CNX_SYSCALL(close)(backingFd);
  return reaches;
}

}  // namespace

int CnxReadsReachTheMedium(HANDLE file, const char* /*name*/) {
  return ReachesTheMedium(HandleToFd(file), false, 0) ? 1 : 0;
}
