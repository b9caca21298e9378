/* The floor: the least that one thread can do for dupsum's proof, with
 * nothing else, written plainly on Linux and OpenSSL's MD5. It is the
 * yardstick that scripts/bench holds the command against.
 *
 * - each 4096-byte block of SRC read, written to DEST, read back through a
 *   second descriptor, compared, and added to the MD5 and to the XXH3-128 of
 *   its 64 MiB segment;
 * - the write-back spread over the copy: each finished 8 MiB piece of DEST
 *   is given to the kernel to write (sync_file_range WRITE), the piece
 *   before it waited for and its pages dropped, so that little is left to
 *   write or drop at the end (--no-spread: one sync_file_range over the file
 *   every 8 MiB, as a plain write-behind, and the whole drop at the end);
 * - fdatasync of DEST;
 * - DEST read whole past the cache (O_DIRECT, its clean pages dropped
 *   first) in 256 KiB chunks, with --depth chunks in flight through Linux's
 *   native AIO (io_submit on the O_DIRECT descriptor, 32 by default; 1 reads
 *   with read(2), one chunk at a time), each segment's XXH3-128 compared with
 *   the copy loop's as soon as it is whole;
 * - "digest  DEST\n" written to DEST.md5 and flushed.
 *
 * No new files beside DEST, no renames, no folder syncs, no progress, no
 * report: what a program must do to prove the copy on its medium, and what
 * the platform offers to do it fast.
 *
 *   floor [--depth N] [--no-spread] SRC DEST
 *   floor [--depth N] --read-only DEST   only the read of DEST from the medium,
 *                                        its hashes computed and not compared
 *
 * Exit 0 copied and proven, 1 a difference, 2 an error.
 */
#define _GNU_SOURCE                 /* sync_file_range, O_DIRECT */
#define OPENSSL_SUPPRESS_DEPRECATED /* MD5_Init & co.: OpenSSL's direct route */
#define XXH_INLINE_ALL
#include <errno.h>
#include <fcntl.h>
#include <linux/aio_abi.h>
#include <openssl/md5.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <xxhash.h>

#include "proof_loop.h"

enum { kBlockSize = 4096, kPiece = 8 << 20, kChunkSize = 256 << 10, kMaxDepth = 64 };

/* --read-only: the read's seconds, and its drop's, on standard error. */
static int report = 0;

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int Fail(const char* what, const char* name) {
  fprintf(stderr, "floor: %s %s: %s\n", what, name, strerror(errno));
  return 2;
}

/* Linux's native AIO, through its system calls (glibc's POSIX AIO is
 * threads). */
static long IoSetup(unsigned n, aio_context_t* c) { return syscall(SYS_io_setup, n, c); }
static long IoDestroy(aio_context_t c) { return syscall(SYS_io_destroy, c); }
static long IoSubmit(aio_context_t c, long n, struct iocb** p) {
  return syscall(SYS_io_submit, c, n, p);
}
static long IoGetevents(aio_context_t c, long min, long max, struct io_event* e) {
  return syscall(SYS_io_getevents, c, min, max, e, NULL);
}

/* The reads of the copy from the medium, in order, depth chunks in flight:
 * each call gives the next chunk's bytes (0 at the end), -1 on an error. */
typedef struct {
  int fd, depth;
  aio_context_t context;
  unsigned char* chunks[kMaxDepth];
  struct iocb cbs[kMaxDepth];
  long long result[kMaxDepth]; /* -2 in flight */
  long long next;              /* offset of the next read to submit */
  long long size;
  int head, inFlight;
} Reader;

static int Submit(Reader* r, int slot) {
  struct iocb* cb = &r->cbs[slot];
  memset(cb, 0, sizeof *cb);
  cb->aio_fildes = (uint32_t)r->fd;
  cb->aio_lio_opcode = IOCB_CMD_PREAD;
  cb->aio_buf = (uint64_t)(uintptr_t)r->chunks[slot];
  cb->aio_nbytes = kChunkSize;
  cb->aio_offset = r->next;
  cb->aio_data = (uint64_t)slot;
  struct iocb* list[1] = {cb};
  if (IoSubmit(r->context, 1, list) != 1) return 0;
  r->result[slot] = -2;
  r->next += kChunkSize;
  ++r->inFlight;
  return 1;
}

/* The next chunk, in order; *at its memory. */
static long long NextChunk(Reader* r, unsigned char** at) {
  if (r->depth == 1) {
    *at = r->chunks[0];
    return ReadFully(r->fd, r->chunks[0], kChunkSize);
  }
  const int slot = r->head;
  while (r->result[slot] == -2) {
    struct io_event events[kMaxDepth];
    const long got = IoGetevents(r->context, 1, kMaxDepth, events);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    for (long i = 0; i < got; ++i) {
      r->result[events[i].data] = events[i].res;
      --r->inFlight;
    }
  }
  const long long got = r->result[slot];
  if (got < 0) {
    errno = (int)-got;
    return -1;
  }
  *at = r->chunks[slot];
  return got;
}

/* The chunk at the head is taken: its slot reads the next one. */
static int Release(Reader* r) {
  if (r->depth == 1) return 1;
  const int slot = r->head;
  r->head = (r->head + 1) % r->depth;
  return r->next > r->size || Submit(r, slot);
}

static int ReadBackFromMedium(int out, const char* destination, const Segments* verified,
                              long long total, int depth) {
  char path[32];
  snprintf(path, sizeof path, "/proc/self/fd/%d", out);
  Reader r;
  memset(&r, 0, sizeof r);
  r.fd = open(path, O_RDONLY | O_DIRECT | O_CLOEXEC);
  if (r.fd < 0) return Fail("cannot open past the cache", destination);
  const double start = Now();
  posix_fadvise(r.fd, 0, 0, POSIX_FADV_DONTNEED);
  const double dropped = Now();
  r.depth = depth;
  r.size = total;
  for (int i = 0; i < depth; ++i) {
    if (posix_memalign((void**)&r.chunks[i], 4096, kChunkSize) != 0) {
      return Fail("out of memory for", destination);
    }
  }
  if (depth > 1) {
    if (IoSetup((unsigned)depth, &r.context) != 0) return Fail("no AIO for", destination);
    /* One more read than the file has chunks: its 0 is the end. */
    for (int i = 0; i < depth && r.next <= total; ++i) {
      if (!Submit(&r, i)) return Fail("cannot submit a read of", destination);
    }
  }
  Segments onMedium;
  SegmentsStart(&onMedium);
  long long done = 0;
  size_t compared = 0;
  int result = 0;
  for (;;) {
    unsigned char* chunk = NULL;
    const long long m = NextChunk(&r, &chunk);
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
    if (!Release(&r)) return Fail("cannot submit a read of", destination);
  }
  if (done != total || onMedium.count != verified->count) result = 1;
  if (result != 0) fprintf(stderr, "floor: %s on the medium differs\n", destination);
  if (report) {
    fprintf(stderr, "read %.6f drop %.6f\n", Now() - start, dropped - start);
  }
  if (depth > 1) {
    /* What is still in flight ends with the context. */
    IoDestroy(r.context);
  }
  for (int i = 0; i < depth; ++i) free(r.chunks[i]);
  free(onMedium.hashes);
  close(r.fd);
  return result;
}

int main(int argc, char** argv) {
  int depth = 32, spread = 1, readOnly = 0, i = 1;
  for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
    if (strcmp(argv[i], "--depth") == 0 && i + 1 < argc) {
      depth = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--no-spread") == 0) {
      spread = 0;
    } else if (strcmp(argv[i], "--read-only") == 0) {
      readOnly = 1;
      report = 1;
    } else {
      break;
    }
  }
  if (readOnly && argc - i == 1 && depth >= 1 && depth <= kMaxDepth) {
    /* The copy's hashes as it is now (through the cache), then the read
     * from the medium that the proof makes, compared with them. */
    const int out = open(argv[i], O_RDONLY | O_CLOEXEC);
    if (out < 0) return Fail("cannot open", argv[i]);
    Segments verified;
    SegmentsStart(&verified);
    unsigned char* chunk = malloc(kChunkSize);
    long long total = 0;
    for (ssize_t n; (n = ReadFully(out, chunk, kChunkSize)) > 0; total += n) {
      if (!SegmentsAdd(&verified, chunk, (size_t)n)) return Fail("out of memory for", argv[i]);
    }
    free(chunk);
    if (!SegmentsFinish(&verified)) return Fail("out of memory for", argv[i]);
    return ReadBackFromMedium(out, argv[i], &verified, total, depth);
  }
  if (argc - i != 2 || depth < 1 || depth > kMaxDepth) {
    fprintf(stderr, "usage: floor [--depth N] [--no-spread] SRC DEST\n");
    return 2;
  }
  const char* source = argv[i];
  const char* destination = argv[i + 1];

  const int in = open(source, O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail("cannot open", source);
  posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
  const int out = open(destination, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) return Fail("cannot create", destination);
  char path[32];
  snprintf(path, sizeof path, "/proc/self/fd/%d", out);
  const int check = open(path, O_RDONLY | O_CLOEXEC);
  if (check < 0) return Fail("cannot open", destination);

  unsigned char* data = malloc(kBlockSize);
  unsigned char* back = malloc(kBlockSize);
  if (data == NULL || back == NULL) return Fail("out of memory for", source);
  MD5_CTX context;
  MD5_Init(&context);
  Segments verified;
  SegmentsStart(&verified);
  long long total = 0, pieceStart = 0;
  for (;;) {
    const ssize_t n = ReadSome(in, data, kBlockSize);
    if (n < 0) return Fail("cannot read", source);
    if (n == 0) break;
    if (!WriteAll(out, data, (size_t)n)) return Fail("cannot write", destination);
    const ssize_t m = ReadSome(check, back, kBlockSize);
    if (m < 0) return Fail("cannot read back", destination);
    if (m != n || memcmp(data, back, (size_t)n) != 0) {
      fprintf(stderr, "floor: %s differs after %lld bytes\n", destination, total);
      return 1;
    }
    MD5_Update(&context, data, (size_t)n);
    if (!SegmentsAdd(&verified, data, (size_t)n)) return Fail("out of memory for", source);
    total += n;
    if (total - pieceStart >= kPiece) {
      if (spread) {
        sync_file_range(out, pieceStart, total - pieceStart, SYNC_FILE_RANGE_WRITE);
        if (pieceStart >= kPiece) {
          const long long before = pieceStart - kPiece;
          sync_file_range(out, before, kPiece,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                              SYNC_FILE_RANGE_WAIT_AFTER);
          posix_fadvise(out, before, kPiece, POSIX_FADV_DONTNEED);
        }
      } else {
        sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
      }
      pieceStart = total;
    }
  }
  if (!SegmentsFinish(&verified)) return Fail("out of memory for", source);
  close(check);
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5_Final(digest, &context);
  if (fdatasync(out) != 0) return Fail("cannot flush", destination);
  const int medium = ReadBackFromMedium(out, destination, &verified, total, depth);
  if (medium != 0) return medium;

  const size_t nameLength = strlen(destination);
  char* digestName = malloc(nameLength + 5);
  char* line = malloc(2 * MD5_DIGEST_LENGTH + 2 + nameLength + 2);
  if (digestName == NULL || line == NULL) return Fail("out of memory for", destination);
  memcpy(digestName, destination, nameLength);
  memcpy(digestName + nameLength, ".md5", 5);
  for (int k = 0; k < MD5_DIGEST_LENGTH; ++k) sprintf(line + 2 * k, "%02x", digest[k]);
  sprintf(line + 2 * MD5_DIGEST_LENGTH, "  %s\n", destination);
  const int file = open(digestName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (file < 0) return Fail("cannot create", digestName);
  if (!WriteAll(file, (const unsigned char*)line, strlen(line))) {
    return Fail("cannot write", digestName);
  }
  if (fdatasync(file) != 0) return Fail("cannot flush", digestName);
  close(file);
  close(out);
  close(in);
  free(verified.hashes);
  free(line);
  free(digestName);
  free(back);
  free(data);
  return 0;
}
