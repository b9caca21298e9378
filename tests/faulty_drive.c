/* A drive image served through FUSE, with a fault of a cheap or failing drive.
 *
 *   faulty_drive MOUNTPOINT SIZE healthy
 *   faulty_drive MOUNTPOINT SIZE wrap REAL
 *   faulty_drive MOUNTPOINT SIZE lose FROM LENGTH
 *   faulty_drive MOUNTPOINT SIZE short MOST
 *
 * MOUNTPOINT shows one file, "image", of SIZE bytes (numbers in bytes, or with
 * a K or M suffix for KiB or MiB), kept in memory:
 *   healthy  stores every byte where it was written;
 *   wrap     has only REAL bytes of storage and stores byte offset o at
 *            o mod REAL, as a drive that claims more capacity than it has;
 *   lose     acknowledges writes to [FROM, FROM + LENGTH) and keeps none of
 *            them: reads there return what was there before (zeros);
 *   short    stores every byte, but a read returns at most MOST bytes
 *            wherever it starts, as a FUSE file system with direct_io may:
 *            a read in the middle of a file can return less than asked.
 * Beside the image, files can be made, written, renamed and removed in the
 * mount's one folder; they are kept in memory without fault, but for the
 * short reads of the short mode. Every file is opened with direct_io, so no
 * page cache of the kernel sits above the fault: every read and write reaches
 * this program. It runs in the foreground until unmounted or killed. */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum mode { HEALTHY, WRAP, LOSE, SHORT };

static const char kImage[] = "/image";

static struct {
  enum mode mode;
  uint64_t size;     /* what the drive advertises */
  uint64_t real;     /* what it stores */
  uint64_t loseFrom; /* lost region, lose mode */
  uint64_t loseEnd;
  size_t most;       /* the longest read, short mode */
  unsigned char* storage;
} drive;

/* A file of the folder beside the image. */
struct File {
  char* name; /* without the leading slash */
  mode_t mode;
  unsigned char* data;
  size_t size;
  size_t capacity;
};

static struct {
  struct File** files;
  size_t count;
} folder;

/* The file at path, or NULL: the image, the root and names in folders are
 * none. */
static struct File* Find(const char* path) {
  if (path[0] != '/' || strchr(path + 1, '/') != NULL) return NULL;
  for (size_t i = 0; i < folder.count; ++i) {
    if (strcmp(folder.files[i]->name, path + 1) == 0) return folder.files[i];
  }
  return NULL;
}

static void Forget(struct File* file) {
  for (size_t i = 0; i < folder.count; ++i) {
    if (folder.files[i] == file) {
      folder.files[i] = folder.files[--folder.count];
      break;
    }
  }
  free(file->name);
  free(file->data);
  free(file);
}

/* Gives file room for size bytes, zeros beyond what it held. */
static int Resize(struct File* file, size_t size) {
  if (size > file->capacity) {
    size_t capacity = file->capacity < 65536 ? 65536 : file->capacity;
    while (capacity < size) capacity *= 2;
    unsigned char* data = realloc(file->data, capacity);
    if (data == NULL) return -ENOSPC;
    file->data = data;
    file->capacity = capacity;
  }
  if (size > file->size) memset(file->data + file->size, 0, size - file->size);
  file->size = size;
  return 0;
}

/* The short mode's limit on a read of size bytes. */
static size_t Shortened(size_t size) {
  return drive.mode == SHORT && size > drive.most ? drive.most : size;
}

static int ParseSize(const char* text, uint64_t* out) {
  char* end;
  errno = 0;
  unsigned long long value = strtoull(text, &end, 10);
  if (errno != 0 || end == text) return 0;
  int shift = 0;
  if (*end == 'K') shift = 10;
  if (*end == 'M') shift = 20;
  if (shift != 0) ++end;
  if (*end != '\0' || value > (UINT64_MAX >> shift)) return 0;
  value <<= shift;
  *out = value;
  return 1;
}

static void* DriveInit(struct fuse_conn_info* conn, struct fuse_config* config) {
  (void)conn;
  config->direct_io = 1;
  config->kernel_cache = 0;
  return NULL;
}

static int DriveGetattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  (void)fi;
  memset(st, 0, sizeof *st);
  if (strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  const struct File* file = Find(path);
  if (file != NULL) {
    st->st_mode = S_IFREG | file->mode;
    st->st_nlink = 1;
    st->st_size = (off_t)file->size;
    st->st_blocks = (blkcnt_t)((file->size + 511) / 512);
    return 0;
  }
  if (strcmp(path, kImage) != 0) return -ENOENT;
  st->st_mode = S_IFREG | 0600;
  st->st_nlink = 1;
  st->st_size = (off_t)drive.size;
  st->st_blocks = (blkcnt_t)(drive.size / 512);
  return 0;
}

static int DriveReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                        struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
  (void)offset;
  (void)fi;
  (void)flags;
  if (strcmp(path, "/") != 0) return -ENOENT;
  fill(buffer, ".", NULL, 0, 0);
  fill(buffer, "..", NULL, 0, 0);
  fill(buffer, kImage + 1, NULL, 0, 0);
  for (size_t i = 0; i < folder.count; ++i) fill(buffer, folder.files[i]->name, NULL, 0, 0);
  return 0;
}

static int DriveOpen(const char* path, struct fuse_file_info* fi) {
  if (strcmp(path, kImage) != 0 && Find(path) == NULL) return -ENOENT;
  fi->direct_io = 1;
  fi->keep_cache = 0;
  return 0;
}

static int DriveCreate(const char* path, mode_t mode, struct fuse_file_info* fi) {
  if (path[0] != '/' || path[1] == '\0' || strchr(path + 1, '/') != NULL) return -EACCES;
  if (strcmp(path, kImage) == 0 || Find(path) != NULL) return -EEXIST;
  struct File* file = calloc(1, sizeof *file);
  struct File** files = realloc(folder.files, (folder.count + 1) * sizeof *files);
  if (file == NULL || files == NULL || (file->name = strdup(path + 1)) == NULL) {
    free(file);
    if (files != NULL) folder.files = files;
    return -ENOSPC;
  }
  file->mode = mode & 07777;
  folder.files = files;
  folder.files[folder.count++] = file;
  fi->direct_io = 1;
  fi->keep_cache = 0;
  return 0;
}

static int DriveUnlink(const char* path) {
  struct File* file = Find(path);
  if (file == NULL) return strcmp(path, kImage) == 0 ? -EPERM : -ENOENT;
  Forget(file);
  return 0;
}

static int DriveRename(const char* from, const char* to, unsigned int flags) {
  struct File* file = Find(from);
  if (file == NULL) return strcmp(from, kImage) == 0 ? -EPERM : -ENOENT;
  if (strcmp(to, kImage) == 0) return -EPERM;
  if (flags & ~RENAME_NOREPLACE) return -EINVAL;
  if (to[0] != '/' || to[1] == '\0' || strchr(to + 1, '/') != NULL) return -EACCES;
  struct File* replaced = Find(to);
  if (replaced == file) return 0;
  if (replaced != NULL && (flags & RENAME_NOREPLACE)) return -EEXIST;
  char* name = strdup(to + 1);
  if (name == NULL) return -ENOSPC;
  if (replaced != NULL) Forget(replaced);
  free(file->name);
  file->name = name;
  return 0;
}

static int DriveChmod(const char* path, mode_t mode, struct fuse_file_info* fi) {
  (void)fi;
  struct File* file = Find(path);
  if (file == NULL) return strcmp(path, kImage) == 0 || strcmp(path, "/") == 0 ? 0 : -ENOENT;
  file->mode = mode & 07777;
  return 0;
}

/* Owners and times are not kept. */
static int DriveChown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi) {
  (void)path;
  (void)uid;
  (void)gid;
  (void)fi;
  return 0;
}

static int DriveUtimens(const char* path, const struct timespec times[2],
                        struct fuse_file_info* fi) {
  (void)path;
  (void)times;
  (void)fi;
  return 0;
}

static int DriveTruncate(const char* path, off_t size, struct fuse_file_info* fi) {
  (void)fi;
  struct File* file = Find(path);
  if (file == NULL) return strcmp(path, kImage) == 0 ? -EPERM : -ENOENT;
  if (size < 0) return -EINVAL;
  if ((uint64_t)size < file->size) {
    file->size = (size_t)size;
    return 0;
  }
  return Resize(file, (size_t)size);
}

/* The part of [offset, offset + size) that lies on the drive. */
static size_t Clip(uint64_t offset, size_t size) {
  if (offset >= drive.size) return 0;
  return drive.size - offset < size ? (size_t)(drive.size - offset) : size;
}

static int DriveRead(const char* path, char* buffer, size_t size, off_t offset,
                     struct fuse_file_info* fi) {
  (void)fi;
  size = Shortened(size);
  const struct File* file = Find(path);
  if (file != NULL) {
    if (offset < 0 || (uint64_t)offset >= file->size) return 0;
    const size_t n = file->size - (size_t)offset < size ? file->size - (size_t)offset : size;
    memcpy(buffer, file->data + offset, n);
    return (int)n;
  }
  const size_t n = Clip((uint64_t)offset, size);
  for (size_t done = 0; done < n;) {
    const uint64_t at = ((uint64_t)offset + done) % drive.real;
    size_t piece = n - done;
    if (piece > drive.real - at) piece = (size_t)(drive.real - at);
    memcpy(buffer + done, drive.storage + at, piece);
    done += piece;
  }
  return (int)n;
}

/* Stores n bytes at offset as the drive's fault allows; zeros where data is
 * NULL. */
static void Store(uint64_t offset, const char* data, size_t n) {
  for (size_t done = 0; done < n;) {
    const uint64_t o = offset + done;
    const uint64_t at = o % drive.real;
    size_t piece = n - done;
    if (piece > drive.real - at) piece = (size_t)(drive.real - at);
    if (drive.mode == LOSE) {
      /* One piece lies wholly inside or wholly outside the lost region. */
      if (o < drive.loseFrom && o + piece > drive.loseFrom) piece = (size_t)(drive.loseFrom - o);
      if (o >= drive.loseFrom && o < drive.loseEnd && o + piece > drive.loseEnd) {
        piece = (size_t)(drive.loseEnd - o);
      }
    }
    const int lost = drive.mode == LOSE && o >= drive.loseFrom && o < drive.loseEnd;
    if (!lost && data != NULL) memcpy(drive.storage + at, data + done, piece);
    if (!lost && data == NULL) memset(drive.storage + at, 0, piece);
    done += piece;
  }
}

static int DriveWrite(const char* path, const char* buffer, size_t size, off_t offset,
                      struct fuse_file_info* fi) {
  (void)fi;
  struct File* file = Find(path);
  if (file != NULL) {
    if (offset < 0 || (uint64_t)offset > SIZE_MAX - size) return -EFBIG;
    const size_t end = (size_t)offset + size;
    if (end > file->size) {
      const int e = Resize(file, end);
      if (e != 0) return e;
    }
    memcpy(file->data + offset, buffer, size);
    return (int)size;
  }
  if ((uint64_t)offset >= drive.size) return -ENOSPC;
  const size_t n = Clip((uint64_t)offset, size);
  Store((uint64_t)offset, buffer, n);
  return (int)n;
}

/* The loop driver turns the file system's requests to zero or discard a
 * range into these; both leave zeros, within the fault as writes are. */
static int DriveFallocate(const char* path, int mode, off_t offset, off_t length,
                          struct fuse_file_info* fi) {
  (void)fi;
  if (strcmp(path, kImage) != 0) return -EOPNOTSUPP;
  if (!(mode & FALLOC_FL_KEEP_SIZE) || !(mode & (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE))) {
    return -EOPNOTSUPP;
  }
  if (offset < 0 || length <= 0) return -EINVAL;
  Store((uint64_t)offset, NULL, Clip((uint64_t)offset, (size_t)length));
  return 0;
}

/* A drive that says it has flushed. */
static int DriveFsync(const char* path, int datasync, struct fuse_file_info* fi) {
  (void)path;
  (void)datasync;
  (void)fi;
  return 0;
}

static const struct fuse_operations kOperations = {
    .init = DriveInit,
    .getattr = DriveGetattr,
    .readdir = DriveReaddir,
    .open = DriveOpen,
    .create = DriveCreate,
    .unlink = DriveUnlink,
    .rename = DriveRename,
    .chmod = DriveChmod,
    .chown = DriveChown,
    .utimens = DriveUtimens,
    .truncate = DriveTruncate,
    .read = DriveRead,
    .write = DriveWrite,
    .fallocate = DriveFallocate,
    .fsync = DriveFsync,
};

static int Usage(void) {
  fprintf(stderr,
          "usage: faulty_drive MOUNTPOINT SIZE healthy\n"
          "       faulty_drive MOUNTPOINT SIZE wrap REAL\n"
          "       faulty_drive MOUNTPOINT SIZE lose FROM LENGTH\n"
          "       faulty_drive MOUNTPOINT SIZE short MOST\n");
  return 2;
}

int main(int argc, char** argv) {
  if (argc < 4 || !ParseSize(argv[2], &drive.size) || drive.size == 0) return Usage();
  drive.real = drive.size;
  if (strcmp(argv[3], "healthy") == 0 && argc == 4) {
    drive.mode = HEALTHY;
  } else if (strcmp(argv[3], "wrap") == 0 && argc == 5) {
    drive.mode = WRAP;
    if (!ParseSize(argv[4], &drive.real) || drive.real == 0 || drive.real > drive.size) {
      return Usage();
    }
  } else if (strcmp(argv[3], "lose") == 0 && argc == 6) {
    uint64_t length;
    drive.mode = LOSE;
    if (!ParseSize(argv[4], &drive.loseFrom) || !ParseSize(argv[5], &length) ||
        length > UINT64_MAX - drive.loseFrom) {
      return Usage();
    }
    drive.loseEnd = drive.loseFrom + length;
  } else if (strcmp(argv[3], "short") == 0 && argc == 5) {
    uint64_t most;
    drive.mode = SHORT;
    if (!ParseSize(argv[4], &most) || most == 0 || most > INT32_MAX) return Usage();
    drive.most = (size_t)most;
  } else {
    return Usage();
  }
  /* calloc of this size maps fresh zero pages: only what is written costs memory. */
  drive.storage = calloc(1, (size_t)drive.real);
  if (drive.storage == NULL) {
    perror("faulty_drive: storage");
    return 1;
  }
  /* Foreground, one thread; allow_other lets the loop driver's worker in
   * whatever its credentials. */
  char* fuseArgv[] = {argv[0], "-f", "-s", "-o", "allow_other,fsname=faulty_drive", argv[1], NULL};
  const int result = fuse_main(6, fuseArgv, &kOperations, NULL);
  free(drive.storage);
  return result;
}
