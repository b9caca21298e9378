/* The verified copy loop in plain C on OpenSSL's MD5: the yardstick for the
 * whole command. It makes dupsum's calls, in dupsum's order:
 *
 * - the copy is a new file beside DEST, ".NAME.openssl_copy-XXXXXX" (open
 *   with O_CREAT|O_EXCL), and the handle that reads each block back is opened
 *   from the writer's handle (/proc/self/fd/N);
 * - the same work per 4096-byte block (read the source, write the copy, read
 *   the block back, compare, MD5, and XXH3-128 of the block into the hash of
 *   its 64 MiB segment), the same three system calls, the same sequential
 *   hint on all three descriptors and the same write-behind
 *   (sync_file_range over the file every 8 MiB written);
 * - fdatasync of the copy, fsync of its folder;
 * - the copy's clean pages dropped (posix_fadvise DONTNEED) through a
 *   descriptor opened with O_DIRECT from the writer's handle, the copy read
 *   whole through it in 1 MiB chunks into aligned memory, and the XXH3-128 of
 *   each 64 MiB segment compared with the copy loop's; the source is not read
 *   again;
 * - the digest file, "digest  DEST\n", written with write(2) as a new file
 *   ".NAME.md5.openssl_copy-XXXXXX" beside it, fdatasync of it, fsync of the
 *   folder;
 * - unlink of the old DEST.md5, the copy renamed over DEST (after an fchmod
 *   to DEST's permission bits, when there was a DEST), fsync of the folder,
 *   the digest file renamed to DEST.md5, fsync of the folder.
 *
 *   openssl_copy SRC DEST      exit 0 copied, 1 verification failed, 2 error
 *
 * A failed run removes its new files and leaves DEST and DEST.md5 as they
 * were, but for DEST.md5 once its unlink has been made.
 */
#define _GNU_SOURCE                 /* sync_file_range, O_DIRECT */
#define OPENSSL_SUPPRESS_DEPRECATED /* MD5_Init & co.: OpenSSL's direct route */
#define XXH_INLINE_ALL
#include <errno.h>
#include <fcntl.h>
#include <openssl/md5.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include "proof_loop.h"

enum { kBlockSize = 4096, kWriteBehind = 8 << 20, kChunkSize = 1 << 20 };

/* The new files of this run, removed when it fails. */
static char* copyName = NULL;
static char* digestTempName = NULL;

static void RemoveNewFiles(void) {
  if (copyName != NULL) unlink(copyName);
  if (digestTempName != NULL) unlink(digestTempName);
}

static int Fail(const char* what, const char* name) {
  fprintf(stderr, "openssl_copy: %s %s: %s\n", what, name, strerror(errno));
  RemoveNewFiles();
  return 2;
}

/* "folder/.base" + suffix: the name of a new file beside NAME. */
static char* BesideName(const char* name, const char* suffix) {
  const char* slash = strrchr(name, '/');
  const size_t folder = slash == NULL ? 0 : (size_t)(slash - name) + 1;
  const size_t length = strlen(name) + 1 + strlen(suffix) + 1;
  char* result = malloc(length);
  if (result == NULL) return NULL;
  snprintf(result, length, "%.*s.%s%s", (int)folder, name, name + folder, suffix);
  return result;
}

/* Creates a new file beside NAME, ".BASE.openssl_copy-XXXXXX", with
 * O_CREAT|O_EXCL; *made is its name. */
static int CreateBeside(const char* name, char** made) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  char* temp = BesideName(name, ".openssl_copy-XXXXXX");
  if (temp == NULL) return -1;
  char* x = temp + strlen(temp) - 6;
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != (ssize_t)sizeof random) break;
    for (int i = 0; i < 6; ++i) x[i] = kLetters[random[i] % 36];
    const int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      *made = temp;
      return fd;
    }
    if (errno != EEXIST) break;
  }
  free(temp);
  return -1;
}

/* A second descriptor of the file behind fd, opened from that handle. */
static int ReopenHandle(int fd, int flags) {
  char path[32];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return open(path, flags | O_CLOEXEC);
}

/* A descriptor that cannot be synchronised (EINVAL: no file on a medium, such
 * as /dev/null) is no failure, as in dupsum. */
static int FlushData(int fd) { return fdatasync(fd) == 0 || errno == EINVAL; }

/* fsync of the folder that holds NAME, so that its name survives a crash. */
static int SyncFolderOf(const char* name) {
  const char* slash = strrchr(name, '/');
  char* folder = NULL;
  if (slash == NULL) {
    folder = strdup(".");
  } else {
    const size_t length = slash == name ? 1 : (size_t)(slash - name);
    folder = strndup(name, length);
  }
  if (folder == NULL) return 0;
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  free(folder);
  if (fd < 0) return 0;
  const int ok = fsync(fd) == 0 || errno == EINVAL;
  close(fd);
  return ok;
}

/* The copy read whole from the medium and each segment's hash compared with
 * the copy loop's: 0 equal, 1 different, 2 error. */
static int ReadBackFromMedium(int out, const char* destination, const Segments* verified,
                              long long total) {
  const int medium = ReopenHandle(out, O_RDONLY | O_DIRECT);
  if (medium < 0) return Fail("cannot open past the cache", destination);
  /* The copy's pages are clean after the flush: dropped, so that no read of
   * the copy can come from the cache. */
  posix_fadvise(medium, 0, 0, POSIX_FADV_DONTNEED);
  posix_fadvise(medium, 0, 0, POSIX_FADV_SEQUENTIAL);
  unsigned char* chunk = NULL;
  if (posix_memalign((void**)&chunk, 4096, kChunkSize) != 0) {
    return Fail("out of memory for", destination);
  }
  Segments onMedium;
  SegmentsStart(&onMedium);
  long long done = 0;
  size_t compared = 0;
  int result = 0;
  for (;;) {
    const ssize_t m = ReadFully(medium, chunk, kChunkSize);
    if (m < 0) return Fail("cannot read past the cache", destination);
    if (m > total - done) {
      result = 1;
      break;
    }
    if (!SegmentsAdd(&onMedium, chunk, (size_t)m) ||
        (m < kChunkSize && !SegmentsFinish(&onMedium))) {
      return Fail("out of memory for", destination);
    }
    done += m;
    if (!SegmentsAgree(&onMedium, verified, &compared)) result = 1;
    if (result != 0 || m < kChunkSize) break;
  }
  if (done != total || onMedium.count != verified->count) result = 1;
  if (result != 0) {
    fprintf(stderr, "openssl_copy: %s on the medium differs from what was verified\n",
            destination);
    RemoveNewFiles();
  }
  free(onMedium.hashes);
  free(chunk);
  close(medium);
  return result;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: openssl_copy SRC DEST\n");
    return 2;
  }
  const char* source = argv[1];
  const char* destination = argv[2];

  const int in = open(source, O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail("cannot open", source);
  posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
  const int out = CreateBeside(destination, &copyName);
  if (out < 0) return Fail("cannot create a new file beside", destination);
  posix_fadvise(out, 0, 0, POSIX_FADV_SEQUENTIAL);
  const int check = ReopenHandle(out, O_RDONLY);
  if (check < 0) return Fail("cannot open", copyName);
  posix_fadvise(check, 0, 0, POSIX_FADV_SEQUENTIAL);

  unsigned char* data = malloc(kBlockSize);
  unsigned char* back = malloc(kBlockSize);
  if (data == NULL || back == NULL) return Fail("out of memory for", source);

  MD5_CTX context;
  MD5_Init(&context);
  Segments verified;
  SegmentsStart(&verified);
  long long total = 0;
  long long unflushed = 0;
  for (;;) {
    const ssize_t n = ReadSome(in, data, kBlockSize);
    if (n < 0) return Fail("cannot read", source);
    if (n == 0) break;
    if (!WriteAll(out, data, (size_t)n)) return Fail("cannot write", copyName);
    if ((unflushed += n) >= kWriteBehind) {
      sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
      unflushed = 0;
    }
    const ssize_t m = ReadSome(check, back, kBlockSize);
    if (m < 0) return Fail("cannot read back", copyName);
    if (m != n || memcmp(data, back, (size_t)n) != 0) {
      fprintf(stderr, "openssl_copy: %s differs after %lld bytes\n", copyName, total);
      RemoveNewFiles();
      return 1;
    }
    MD5_Update(&context, data, (size_t)n);
    if (!SegmentsAdd(&verified, data, (size_t)n)) return Fail("out of memory for", source);
    total += n;
  }
  if (!SegmentsFinish(&verified)) return Fail("out of memory for", source);
  close(check);
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5_Final(digest, &context);
  if (!FlushData(out)) return Fail("cannot flush", copyName);
  if (!SyncFolderOf(destination)) return Fail("cannot flush the folder of", destination);
  const int medium = ReadBackFromMedium(out, destination, &verified, total);
  if (medium != 0) return medium;

  const size_t nameLength = strlen(destination);
  char* digestName = malloc(nameLength + 5);
  if (digestName == NULL) return Fail("out of memory for", destination);
  memcpy(digestName, destination, nameLength);
  memcpy(digestName + nameLength, ".md5", 5);
  const size_t lineLength = 2 * MD5_DIGEST_LENGTH + 2 + nameLength + 1;
  char* line = malloc(lineLength + 1);
  if (line == NULL) return Fail("out of memory for", digestName);
  for (int i = 0; i < MD5_DIGEST_LENGTH; ++i) sprintf(line + 2 * i, "%02x", digest[i]);
  sprintf(line + 2 * MD5_DIGEST_LENGTH, "  %s\n", destination);
  const int file = CreateBeside(digestName, &digestTempName);
  if (file < 0) return Fail("cannot create a new file beside", digestName);
  if (!WriteAll(file, (const unsigned char*)line, lineLength)) {
    return Fail("cannot write", digestTempName);
  }
  if (!FlushData(file)) return Fail("cannot flush", digestTempName);
  if (!SyncFolderOf(digestName)) return Fail("cannot flush the folder of", digestName);

  if (unlink(digestName) != 0 && errno != ENOENT) return Fail("cannot remove", digestName);
  struct stat old;
  if (stat(destination, &old) == 0 && fchmod(out, old.st_mode & 07777) != 0) {
    return Fail("cannot set the permission bits of", copyName);
  }
  if (close(out) != 0) return Fail("cannot write", copyName);
  if (rename(copyName, destination) != 0) return Fail("cannot rename to", destination);
  free(copyName);
  copyName = NULL;
  if (!SyncFolderOf(destination)) return Fail("cannot flush the folder of", destination);
  if (close(file) != 0) return Fail("cannot write", digestTempName);
  if (rename(digestTempName, digestName) != 0) return Fail("cannot rename to", digestName);
  free(digestTempName);
  digestTempName = NULL;
  if (!SyncFolderOf(digestName)) return Fail("cannot flush the folder of", digestName);

  free(verified.hashes);
  free(line);
  free(digestName);
  free(back);
  free(data);
  close(in);
  return 0;
}
