/* The verified copy loop in plain C on OpenSSL's MD5: the yardstick for the
 * whole command. Same work per 4096-byte block as dupsum (read the source,
 * write the destination, read the block back through a second handle,
 * compare, digest), the same three system calls, the same sequential hint on
 * all three descriptors, and the same write-behind (sync_file_range over the
 * file every 8 MiB written). Then the same flushes and medium pass as dupsum
 * before it reports success: fdatasync of DEST, fsync of its folder when DEST
 * was created here; DEST read whole through a fourth descriptor with O_DIRECT
 * in 1 MiB chunks into aligned memory, each chunk compared with SRC read again
 * from its start through its own descriptor; DEST.md5 as "digest  DEST\n"
 * with write(2), fdatasync of it, fsync of the folder when DEST.md5 was
 * created here.
 *
 *   openssl_copy SRC DEST      exit 0 copied, 1 verification failed, 2 error
 */
#define _GNU_SOURCE                 /* sync_file_range */
#define OPENSSL_SUPPRESS_DEPRECATED /* MD5_Init & co.: OpenSSL's direct route */
#include <errno.h>
#include <fcntl.h>
#include <openssl/md5.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kBlockSize = 4096, kWriteBehind = 8 << 20, kChunkSize = 1 << 20 };

static ssize_t ReadSome(int fd, unsigned char* buffer, size_t count) {
  ssize_t r;
  do {
    r = read(fd, buffer, count);
  } while (r < 0 && errno == EINTR);
  return r;
}

static int WriteAll(int fd, const unsigned char* buffer, size_t count) {
  while (count > 0) {
    const ssize_t w = write(fd, buffer, count);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return 0;
    buffer += w;
    count -= (size_t)w;
  }
  return 1;
}

/* Opens NAME for writing, truncated; *created says whether this made it. */
static int CreateOrTruncate(const char* name, int* created) {
  int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  *created = fd >= 0;
  if (fd < 0 && errno == EEXIST) fd = open(name, O_WRONLY | O_TRUNC | O_CLOEXEC);
  return fd;
}

/* A descriptor that cannot be synchronised (EINVAL: no file on a medium, such
 * as /dev/null) is no failure, as in dupsum. */
static int FlushData(int fd) { return fdatasync(fd) == 0 || errno == EINVAL; }

/* fsync of the folder that holds NAME, so that a new name survives a crash. */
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

static int Fail(const char* what, const char* name) {
  fprintf(stderr, "openssl_copy: %s %s: %s\n", what, name, strerror(errno));
  return 2;
}

/* Reads count bytes, or fewer only at the end of the file; -1 on an error. */
static ssize_t ReadFully(int fd, unsigned char* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t r = ReadSome(fd, buffer + done, count - done);
    if (r < 0) return -1;
    if (r == 0) break;
    done += (size_t)r;
  }
  return (ssize_t)done;
}

/* The whole copy read back from the medium (O_DIRECT) and compared with the
 * source read again from its start: 0 equal, 1 different, 2 error. */
static int ReadBackFromMedium(int in, const char* source, const char* destination,
                              long long total) {
  const int medium = open(destination, O_RDONLY | O_DIRECT | O_CLOEXEC);
  if (medium < 0) return Fail("cannot open past the cache", destination);
  posix_fadvise(medium, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (lseek(in, 0, SEEK_SET) != 0) return Fail("cannot seek", source);
  unsigned char* chunk = NULL;
  if (posix_memalign((void**)&chunk, 4096, kChunkSize) != 0) {
    return Fail("out of memory for", destination);
  }
  unsigned char* again = malloc(kChunkSize);
  if (again == NULL) return Fail("out of memory for", source);
  long long done = 0;
  int result = 0;
  for (;;) {
    const ssize_t m = ReadSome(medium, chunk, kChunkSize);
    if (m < 0) return Fail("cannot read past the cache", destination);
    const ssize_t n = m > total - done ? -2 : ReadFully(in, again, (size_t)m);
    if (n == -1) return Fail("cannot read again", source);
    if (n != m || memcmp(chunk, again, (size_t)m) != 0) {
      result = 1;
      break;
    }
    done += m;
    if (m < kChunkSize) break;
  }
  if (done != total) result = 1;
  if (result != 0) {
    fprintf(stderr, "openssl_copy: %s on the medium differs after %lld bytes\n", destination, done);
  }
  free(again);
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
  int created = 0;
  const int out = CreateOrTruncate(destination, &created);
  if (out < 0) return Fail("cannot create", destination);
  const int check = open(destination, O_RDONLY | O_CLOEXEC);
  if (check < 0) return Fail("cannot open", destination);
  posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
  posix_fadvise(out, 0, 0, POSIX_FADV_SEQUENTIAL);
  posix_fadvise(check, 0, 0, POSIX_FADV_SEQUENTIAL);

  unsigned char* data = malloc(kBlockSize);
  unsigned char* back = malloc(kBlockSize);
  if (data == NULL || back == NULL) return Fail("out of memory for", source);

  MD5_CTX context;
  MD5_Init(&context);
  long long total = 0;
  long long unflushed = 0;
  for (;;) {
    const ssize_t n = ReadSome(in, data, kBlockSize);
    if (n < 0) return Fail("cannot read", source);
    if (n == 0) break;
    if (!WriteAll(out, data, (size_t)n)) return Fail("cannot write", destination);
    if ((unflushed += n) >= kWriteBehind) {
      sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
      unflushed = 0;
    }
    const ssize_t m = ReadSome(check, back, kBlockSize);
    if (m < 0) return Fail("cannot read back", destination);
    if (m != n || memcmp(data, back, (size_t)n) != 0) {
      fprintf(stderr, "openssl_copy: %s differs after %lld bytes\n", destination, total);
      return 1;
    }
    MD5_Update(&context, data, (size_t)n);
    total += n;
  }
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5_Final(digest, &context);
  if (!FlushData(out)) return Fail("cannot flush", destination);
  if (created && !SyncFolderOf(destination)) return Fail("cannot flush the folder of", destination);
  const int medium = ReadBackFromMedium(in, source, destination, total);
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
  int digestCreated = 0;
  const int file = CreateOrTruncate(digestName, &digestCreated);
  if (file < 0) return Fail("cannot create", digestName);
  if (!WriteAll(file, (const unsigned char*)line, lineLength)) return Fail("cannot write", digestName);
  if (!FlushData(file)) return Fail("cannot flush", digestName);
  if (close(file) != 0) return Fail("cannot write", digestName);
  if (digestCreated && !SyncFolderOf(digestName)) return Fail("cannot flush the folder of", digestName);

  free(line);
  free(digestName);
  free(back);
  free(data);
  close(check);
  close(out);
  close(in);
  return 0;
}
