// Texts at and beyond the longest a CnxString holds, on a 64-bit host where
// such texts fit in memory. Each case runs in a child process of its own (this
// program again, with --case NAME), one at a time, so that a case that goes
// wrong, a sanitizer report included, fails that case alone, and so that the
// memory the cases take is given back between them.
//
// The texts to copy from cost next to no memory: one file of 1 MiB of 'a'
// mapped again and again, side by side, and a last piece that ends in a NUL.
// Only what a string allocates for itself is real memory; a case that needs
// more than the host has free is skipped.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "foundation/cnx_string.h"
#include "platform/win32.h"

extern char** environ;

namespace {

const char kCaseFlag[] = "--case";
const int kSkipped = 77;
const int64_t kLongest = INT32_MAX - 1;  // the longest text a string holds
const size_t kPiece = size_t{1} << 20;

// A read-only text of length bytes of 'a' and its NUL, mapped from two small
// files; null when the host will not map it.
class MappedText {
 public:
  explicit MappedText(int64_t length) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t whole = static_cast<size_t>(length) / kPiece;
    const size_t rest = static_cast<size_t>(length) % kPiece;
    span = (whole + 1) * kPiece + page;
    const int full = PieceFile(kPiece);
    const int last = PieceFile(rest);
    void* base = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    bool mapped = full >= 0 && last >= 0 && base != MAP_FAILED;
    char* at = static_cast<char*>(base);
    for (size_t i = 0; mapped && i <= whole; ++i) {
      mapped = mmap(at + i * kPiece, kPiece, PROT_READ, MAP_SHARED | MAP_FIXED, i < whole ? full : last,
                    0) != MAP_FAILED;
    }
    if (full >= 0) close(full);
    if (last >= 0) close(last);
    if (base != MAP_FAILED) start = at;
    if (mapped) text = at;
  }
  ~MappedText() {
    if (start != nullptr) munmap(start, span);
  }
  MappedText(const MappedText&) = delete;
  MappedText& operator=(const MappedText&) = delete;

  const char* Get() const { return text; }

 private:
  // A file of kPiece bytes whose first count bytes are 'a', the rest NUL.
  static int PieceFile(size_t count) {
    const int fd = memfd_create("cnx-long-text", 0);
    if (fd < 0) return -1;
    const std::string bytes(count, 'a');
    if (ftruncate(fd, static_cast<off_t>(kPiece)) != 0 ||
        (count > 0 && pwrite(fd, bytes.data(), count, 0) != static_cast<ssize_t>(count))) {
      close(fd);
      return -1;
    }
    return fd;
  }

  char* start = nullptr;
  char* text = nullptr;
  size_t span = 0;
};

int64_t AvailableMemory() {
  FILE* meminfo = fopen("/proc/meminfo", "r");
  if (meminfo == nullptr) return 0;
  char line[256];
  long long kib = 0;
  while (fgets(line, sizeof line, meminfo) != nullptr) {
    if (sscanf(line, "MemAvailable: %lld kB", &kib) == 1) break;
  }
  fclose(meminfo);
  return static_cast<int64_t>(kib) * 1024;
}

// The child's checks: a failed one is printed, and the case's exit status is 1.
int failures = 0;

void Check(bool holds, const char* what) {
  if (holds) return;
  printf("failed: %s\n", what);
  ++failures;
}

bool IsAllA(const char* text, int64_t from, int64_t to) {
  for (int64_t i = from; i < to; ++i) {
    if (text[i] != 'a') return false;
  }
  return true;
}

// A text longer than any int, whose length an int would wrap to 3: refused,
// and measured as the largest int rather than as 3.
void SetBeyondAnyInt() {
  MappedText text(INT64_C(4294967296) + 3);
  if (text.Get() == nullptr) exit(kSkipped);
  Check(lstrlenA(text.Get()) == INT32_MAX, "lstrlenA gives the largest int");
  CnxString s;
  s.Set("kept");
  s.Set(text.Get());
  Check(strcmp(s.GetString(), "kept") == 0, "Set refuses the text; the string keeps its own");
  s.Append(text.Get());
  Check(strcmp(s.GetString(), "kept") == 0, "Append refuses it too");
}

// Just beyond the longest text: one byte more than a string's block can count.
void SetOneBeyondTheLongest() {
  MappedText text(kLongest + 1);
  if (text.Get() == nullptr) exit(kSkipped);
  CnxString s;
  s.Set("kept");
  s.Set(text.Get());
  Check(strcmp(s.GetString(), "kept") == 0, "Set refuses a text of the largest int's length");
  s.Append(text.Get() + 4);  // "kept" and all but 4 of it: still one byte too many
  Check(strcmp(s.GetString(), "kept") == 0, "Append refuses a sum one byte beyond the longest");
}

// The longest text is taken whole, and nothing can be appended to it.
void SetTheLongest() {
  MappedText text(kLongest);
  if (text.Get() == nullptr) exit(kSkipped);
  CnxString s;
  s.Set(text.Get());
  Check(s.GetLength() == kLongest, "Set takes the longest text");
  Check(IsAllA(s.GetString(), 0, 4096) && IsAllA(s.GetString(), kLongest - 4096, kLongest) &&
            s.GetString()[kLongest] == '\0',
        "the copy's first and last bytes and its NUL");
  s.Append('x');
  Check(s.GetLength() == kLongest && s.GetString()[kLongest] == '\0',
        "Append of one character more is refused");
}

// A text of 1.1e9 bytes appended to itself: the two lengths' sum overflows an
// int. Refused, the text as it was.
void AppendToItself() {
  const int64_t length = 1100000000;
  CnxString s;
  {
    MappedText text(length);
    if (text.Get() == nullptr) exit(kSkipped);
    s.Set(text.Get());
  }
  Check(s.GetLength() == length, "Set takes 1.1e9 bytes");
  s.Append(s.GetString());
  Check(s.GetLength() == length && s.GetString()[length] == '\0',
        "Append of its own text is refused; the text is as it was");
}

struct Case {
  const char* name;
  int64_t memory;  // what the case allocates, about
  void (*run)();
};

const Case kCases[] = {
    {"set-beyond-any-int", 0, SetBeyondAnyInt},
    {"one-beyond-the-longest", 0, SetOneBeyondTheLongest},
    {"the-longest", kLongest, SetTheLongest},
    {"append-to-itself", 1100000000, AppendToItself},
};

int RunCase(const char* name) {
  for (const Case& c : kCases) {
    if (strcmp(c.name, name) != 0) continue;
    // Room for the case, what a sanitizer keeps beside it, and the rest of
    // the machine.
    if (c.memory > 0 && AvailableMemory() < c.memory + c.memory / 4 + (INT64_C(1) << 30)) {
      return kSkipped;
    }
    c.run();
    return failures == 0 ? 0 : 1;
  }
  printf("no case %s\n", name);
  return 2;
}

struct ChildResult {
  int status;
  std::string output;
};

ChildResult RunChild(const char* name) {
  int out[2];
  if (pipe(out) != 0) return {-1, std::string("pipe: ") + strerror(errno)};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  char self[] = "/proc/self/exe";
  char flag[sizeof kCaseFlag];
  memcpy(flag, kCaseFlag, sizeof kCaseFlag);
  std::string caseName(name);
  char* argv[] = {self, flag, &caseName[0], nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  ChildResult result{-1, ""};
  char chunk[4096];
  ssize_t n;
  while ((n = read(out[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) result.output.append(chunk, static_cast<size_t>(n));
  }
  close(out[0]);
  if (spawned != 0) {
    result.output = std::string("posix_spawn: ") + strerror(spawned);
    return result;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = status;
  return result;
}

TEST(CnxStringLongText, RefusedOrTakenWholeWithoutWritingPastTheBlock) {
  if (sizeof(void*) < 8) GTEST_SKIP() << "no such text fits in a 32-bit process";
  int ran = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ChildResult child = RunChild(c.name);
    if (!WIFEXITED(child.status)) {
      ADD_FAILURE() << "the case did not end by itself:\n" << child.output;
      continue;
    }
    EXPECT_EQ(std::string::npos, child.output.find("Sanitizer")) << child.output;
    EXPECT_EQ(std::string::npos, child.output.find("runtime error")) << child.output;
    if (WEXITSTATUS(child.status) == kSkipped) {
      printf("%s: skipped, not enough memory free\n", c.name);
      continue;
    }
    EXPECT_EQ(0, WEXITSTATUS(child.status)) << child.output;
    ++ran;
  }
  if (ran == 0) GTEST_SKIP() << "no case had the memory it needs";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], kCaseFlag) == 0) return RunCase(argv[2]);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
