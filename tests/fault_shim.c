/* Fault injection for the end-to-end tests: an LD_PRELOAD library that makes
 * chosen file calls of one process fail, or lie, on chosen files only.
 *
 * The environment variable DUPSUM_FAULT holds one or more rules separated by
 * ';', each of the form
 *
 *     ACTION:NAME:MODE:N:ARG
 *
 * ACTION  open   the Nth and every later matching open() fails with errno ARG
 *                (nothing is opened): a file that cannot be opened that way
 *         read   the Nth matching read() fails with errno ARG (nothing is read)
 *         flip   the Nth matching read() succeeds, but the byte at offset ARG of
 *                what it returns is inverted (the last byte when fewer came)
 *         flipat the Nth matching read() that returns the byte at offset ARG of
 *                the file inverts it; N counts only the reads that return it
 *         short  the Nth matching write() writes only half of its bytes (at
 *                least one) and reports that; the next write() on the same
 *                descriptor then fails with errno ARG
 *         write  the Nth and every later matching write() fails with errno ARG
 *         sync   the Nth matching fsync() or fdatasync() fails with errno ARG
 *                (nothing is synchronised): a medium that could not take what
 *                was written to it
 * NAME    the file, as the name given to open(): it matches when the name is
 *         NAME or ends in "/NAME" (so "st.bin" does not match "dest.bin")
 * MODE    the access mode of the open: r (O_RDONLY), w (O_WRONLY), rw (O_RDWR)
 *         or * (any)
 * N       which matching call, from 1; each rule counts its own kind of call
 *         (opens, reads, writes or syncs) over every descriptor of its file
 * ARG     an errno name (EIO, ENOSPC, EACCES, EPERM, ENOENT, EROFS, EBADF, ...)
 *         or number; for flip and flipat, a byte offset
 *
 * Example: DUPSUM_FAULT="read:dest.bin:r:2:EIO" makes the second read through
 * a read-only descriptor of dest.bin fail with EIO.
 *
 * Descriptors are tied to their file when open() returns them and forgotten
 * at close(); calls on every other file pass straight to the C library. A rule
 * that cannot be parsed is reported on standard error and the process exits
 * with 99, so that a mistyped rule cannot pass for a fault that did not fire.
 * The process is assumed to be single-threaded, as the command is.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

enum Action { kOpen, kRead, kFlip, kFlipAt, kShort, kWrite, kSync };

#define kMaxRules 8
#define kMaxName 256
#define kMaxFds 1024

struct Rule {
  enum Action action;
  char name[kMaxName];
  int mode; /* O_RDONLY, O_WRONLY, O_RDWR, or -1 for any */
  long n;
  long long arg;
  long seen; /* matching calls so far */
};

struct Descriptor {
  unsigned rules;   /* bit i: rule i is about this descriptor's file */
  int pendingError; /* errno for the next write after a short one, or 0 */
};

static struct Rule rules[kMaxRules];
static int ruleCount;
static int configured;
static struct Descriptor descriptors[kMaxFds];

static void Refuse(const char* what, const char* text) {
  fprintf(stderr, "fault_shim: %s in DUPSUM_FAULT: \"%s\"\n", what, text);
  _exit(99);
}

static long ErrnoFromText(const char* text, const char* rule) {
  static const struct {
    const char* name;
    int value;
  } names[] = {
      {"EIO", EIO},         {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EPERM", EPERM},
      {"ENOENT", ENOENT},   {"EROFS", EROFS},   {"EBADF", EBADF},   {"EISDIR", EISDIR},
      {"ENOTDIR", ENOTDIR}, {"EFBIG", EFBIG},   {"EDQUOT", EDQUOT}, {"EINVAL", EINVAL},
      {"EMFILE", EMFILE},   {"ENOMEM", ENOMEM}, {"EAGAIN", EAGAIN}, {"EBUSY", EBUSY},
  };
  size_t i;
  char* end;
  long value;
  for (i = 0; i < sizeof names / sizeof names[0]; ++i) {
    if (strcmp(text, names[i].name) == 0) return names[i].value;
  }
  value = strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || value <= 0) Refuse("unknown errno", rule);
  return value;
}

static long long NumberFromText(const char* text, const char* rule) {
  char* end;
  long long value = strtoll(text, &end, 10);
  if (*text == '\0' || *end != '\0' || value < 0) Refuse("bad number", rule);
  return value;
}

static void ParseRule(char* text) {
  char copy[kMaxName * 2];
  char* fields[5];
  int count = 0;
  char* p = text;
  struct Rule* rule;

  snprintf(copy, sizeof copy, "%s", text);
  if (ruleCount == kMaxRules) Refuse("too many rules", copy);
  while (count < 5) {
    fields[count++] = p;
    p = strchr(p, ':');
    if (p == NULL) break;
    *p++ = '\0';
  }
  if (count != 5 || p != NULL) Refuse("a rule needs five fields", copy);

  rule = &rules[ruleCount];
  if (strcmp(fields[0], "open") == 0) {
    rule->action = kOpen;
  } else if (strcmp(fields[0], "read") == 0) {
    rule->action = kRead;
  } else if (strcmp(fields[0], "flip") == 0) {
    rule->action = kFlip;
  } else if (strcmp(fields[0], "flipat") == 0) {
    rule->action = kFlipAt;
  } else if (strcmp(fields[0], "short") == 0) {
    rule->action = kShort;
  } else if (strcmp(fields[0], "write") == 0) {
    rule->action = kWrite;
  } else if (strcmp(fields[0], "sync") == 0) {
    rule->action = kSync;
  } else {
    Refuse("unknown action", copy);
  }
  if (fields[1][0] == '\0' || strlen(fields[1]) >= kMaxName) Refuse("bad name", copy);
  strcpy(rule->name, fields[1]);
  if (strcmp(fields[2], "r") == 0) {
    rule->mode = O_RDONLY;
  } else if (strcmp(fields[2], "w") == 0) {
    rule->mode = O_WRONLY;
  } else if (strcmp(fields[2], "rw") == 0) {
    rule->mode = O_RDWR;
  } else if (strcmp(fields[2], "*") == 0) {
    rule->mode = -1;
  } else {
    Refuse("unknown mode", copy);
  }
  rule->n = (long)NumberFromText(fields[3], copy);
  if (rule->n < 1) Refuse("N counts from 1", copy);
  rule->arg = rule->action == kFlip || rule->action == kFlipAt ? NumberFromText(fields[4], copy)
                                                                : ErrnoFromText(fields[4], copy);
  rule->seen = 0;
  ++ruleCount;
}

/* Runs on the first intercepted call, which may come before constructors. */
static void Configure(void) {
  static char text[kMaxRules * kMaxName * 2];
  const char* value;
  char* rule;
  char* next;
  if (configured) return;
  configured = 1;
  value = getenv("DUPSUM_FAULT");
  if (value == NULL || value[0] == '\0') return;
  if (strlen(value) >= sizeof text) Refuse("value too long", value);
  strcpy(text, value);
  for (rule = text; rule != NULL; rule = next) {
    next = strchr(rule, ';');
    if (next != NULL) *next++ = '\0';
    if (rule[0] != '\0') ParseRule(rule);
  }
}

static int NameMatches(const char* path, const char* name) {
  size_t pathLength = strlen(path);
  size_t nameLength = strlen(name);
  if (pathLength < nameLength) return 0;
  if (strcmp(path + pathLength - nameLength, name) != 0) return 0;
  return pathLength == nameLength || path[pathLength - nameLength - 1] == '/';
}

static unsigned RulesFor(const char* path, int flags) {
  unsigned mask = 0;
  int i;
  if (path == NULL) return 0;
  for (i = 0; i < ruleCount; ++i) {
    if (NameMatches(path, rules[i].name) &&
        (rules[i].mode < 0 || rules[i].mode == (flags & O_ACCMODE))) {
      mask |= 1u << i;
    }
  }
  return mask;
}

/* The rule of one of the given actions that fires on this call, or NULL.
 * Every matching rule of those actions counts the call. */
static struct Rule* Fire(unsigned mask, enum Action a, enum Action b) {
  struct Rule* fired = NULL;
  int i;
  for (i = 0; i < ruleCount; ++i) {
    struct Rule* rule = &rules[i];
    if ((mask & (1u << i)) == 0 || (rule->action != a && rule->action != b)) continue;
    ++rule->seen;
    if (fired != NULL) continue;
    if (rule->seen == rule->n ||
        ((rule->action == kOpen || rule->action == kWrite) && rule->seen > rule->n)) {
      fired = rule;
    }
  }
  return fired;
}

static void* Real(const char* name) {
  void* f = dlsym(RTLD_NEXT, name);
  if (f == NULL) {
    fprintf(stderr, "fault_shim: no %s after this library\n", name);
    _exit(99);
  }
  return f;
}

typedef int (*OpenAtFn)(int, const char*, int, ...);
typedef ssize_t (*ReadFn)(int, void*, size_t);
typedef ssize_t (*ReadChkFn)(int, void*, size_t, size_t);
typedef ssize_t (*WriteFn)(int, const void*, size_t);
typedef int (*CloseFn)(int);
typedef int (*SyncFn)(int);

/* Every open goes through here; realName is the C library's entry to call. */
static int OpenCommon(const char* realName, int dirfd, const char* path, int flags, mode_t mode) {
  OpenAtFn real = (OpenAtFn)Real(realName);
  unsigned mask;
  struct Rule* rule;
  int fd;
  Configure();
  mask = RulesFor(path, flags);
  rule = Fire(mask, kOpen, kOpen);
  if (rule != NULL) {
    errno = (int)rule->arg;
    return -1;
  }
  fd = real(dirfd, path, flags, mode);
  if (fd >= 0 && fd < kMaxFds) {
    descriptors[fd].rules = mask;
    descriptors[fd].pendingError = 0;
  }
  return fd;
}

static mode_t ModeArgument(int flags, va_list args) {
  const int takesMode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return takesMode ? (mode_t)va_arg(args, int) : 0;
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  mode_t mode;
  va_start(args, flags);
  mode = ModeArgument(flags, args);
  va_end(args);
  return OpenCommon("openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  mode_t mode;
  va_start(args, flags);
  mode = ModeArgument(flags, args);
  va_end(args);
  return OpenCommon("openat64", dirfd, path, flags, mode);
}

int open(const char* path, int flags, ...) {
  va_list args;
  mode_t mode;
  va_start(args, flags);
  mode = ModeArgument(flags, args);
  va_end(args);
  return OpenCommon("openat", AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  mode_t mode;
  va_start(args, flags);
  mode = ModeArgument(flags, args);
  va_end(args);
  return OpenCommon("openat64", AT_FDCWD, path, flags, mode);
}

/* The fortified entries that _FORTIFY_SOURCE builds call instead. */
int __open_2(const char* path, int flags) { return OpenCommon("openat", AT_FDCWD, path, flags, 0); }

int __open64_2(const char* path, int flags) {
  return OpenCommon("openat64", AT_FDCWD, path, flags, 0);
}

int __openat_2(int dirfd, const char* path, int flags) {
  return OpenCommon("openat", dirfd, path, flags, 0);
}

int __openat64_2(int dirfd, const char* path, int flags) {
  return OpenCommon("openat64", dirfd, path, flags, 0);
}

int creat(const char* path, mode_t mode) {
  return OpenCommon("openat", AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

int creat64(const char* path, mode_t mode) {
  return OpenCommon("openat64", AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

static unsigned MaskOf(int fd) {
  Configure();
  return fd >= 0 && fd < kMaxFds ? descriptors[fd].rules : 0;
}

/* The read rule that fires on this read of fd, or NULL. A read rule has
 * already failed the call when it returns with *failed set. */
static struct Rule* BeforeRead(int fd, int* failed) {
  unsigned mask = MaskOf(fd);
  struct Rule* rule;
  *failed = 0;
  if (mask == 0) return NULL;
  rule = Fire(mask, kRead, kFlip);
  if (rule != NULL && rule->action == kRead) {
    errno = (int)rule->arg;
    *failed = 1;
  }
  return rule;
}

static ssize_t AfterRead(const struct Rule* rule, void* buffer, ssize_t got) {
  if (rule != NULL && got > 0) {
    size_t at = (size_t)rule->arg < (size_t)got ? (size_t)rule->arg : (size_t)got - 1;
    ((unsigned char*)buffer)[at] ^= 0xFF;
  }
  return got;
}

/* Where a read of fd begins, when a flipat rule is about its file; else -1. */
static off_t FlipAtStart(int fd) {
  unsigned mask = MaskOf(fd);
  int i;
  for (i = 0; i < ruleCount; ++i) {
    if ((mask & (1u << i)) != 0 && rules[i].action == kFlipAt) return lseek(fd, 0, SEEK_CUR);
  }
  return -1;
}

/* The flipat rules of fd whose byte this read returned count it. */
static ssize_t FlipAt(int fd, off_t start, void* buffer, ssize_t got) {
  unsigned mask = MaskOf(fd);
  int i;
  if (start < 0 || got <= 0) return got;
  for (i = 0; i < ruleCount; ++i) {
    struct Rule* rule = &rules[i];
    if ((mask & (1u << i)) == 0 || rule->action != kFlipAt) continue;
    if (rule->arg < start || rule->arg >= start + got) continue;
    if (++rule->seen == rule->n) ((unsigned char*)buffer)[rule->arg - start] ^= 0xFF;
  }
  return got;
}

ssize_t read(int fd, void* buffer, size_t count) {
  static ReadFn real;
  int failed;
  struct Rule* rule;
  off_t start;
  if (real == NULL) real = (ReadFn)Real("read");
  rule = BeforeRead(fd, &failed);
  if (failed) return -1;
  start = FlipAtStart(fd);
  return FlipAt(fd, start, buffer, AfterRead(rule, buffer, real(fd, buffer, count)));
}

ssize_t __read_chk(int fd, void* buffer, size_t count, size_t length) {
  static ReadChkFn real;
  int failed;
  struct Rule* rule;
  off_t start;
  if (real == NULL) real = (ReadChkFn)Real("__read_chk");
  rule = BeforeRead(fd, &failed);
  if (failed) return -1;
  start = FlipAtStart(fd);
  return FlipAt(fd, start, buffer, AfterRead(rule, buffer, real(fd, buffer, count, length)));
}

ssize_t write(int fd, const void* buffer, size_t count) {
  static WriteFn real;
  unsigned mask = MaskOf(fd);
  struct Rule* rule;
  if (real == NULL) real = (WriteFn)Real("write");
  if (mask == 0) return real(fd, buffer, count);
  if (descriptors[fd].pendingError != 0) {
    errno = descriptors[fd].pendingError;
    descriptors[fd].pendingError = 0;
    return -1;
  }
  rule = Fire(mask, kShort, kWrite);
  if (rule == NULL) return real(fd, buffer, count);
  if (rule->action == kWrite) {
    errno = (int)rule->arg;
    return -1;
  }
  descriptors[fd].pendingError = (int)rule->arg;
  return real(fd, buffer, count > 1 ? count / 2 : count);
}

/* fsync and fdatasync count as one kind of call. */
static int SyncCommon(int fd, SyncFn real) {
  unsigned mask = MaskOf(fd);
  struct Rule* rule;
  if (mask != 0 && (rule = Fire(mask, kSync, kSync)) != NULL) {
    errno = (int)rule->arg;
    return -1;
  }
  return real(fd);
}

int fsync(int fd) {
  static SyncFn real;
  if (real == NULL) real = (SyncFn)Real("fsync");
  return SyncCommon(fd, real);
}

int fdatasync(int fd) {
  static SyncFn real;
  if (real == NULL) real = (SyncFn)Real("fdatasync");
  return SyncCommon(fd, real);
}

int close(int fd) {
  static CloseFn real;
  if (real == NULL) real = (CloseFn)Real("close");
  if (fd >= 0 && fd < kMaxFds) {
    descriptors[fd].rules = 0;
    descriptors[fd].pendingError = 0;
  }
  return real(fd);
}
