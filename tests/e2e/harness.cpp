// The harness of the end-to-end tests: see harness.h.
#include "tests/e2e/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

// Looks at files from the host and runs programs as child processes for the tests. File checks
// answer with plain values, so a missing file becomes false, -1 or an empty set rather than an
// error. Spawn does all the process work: it forks, collects both output streams until the child
// ends, and packs them with exit code and times into an Outcome; Dupsum and Md5sum only build
// argument lists for it. The global options must be filled before UnderWine or Dupsum is called,
// since both read them.
extern char** environ;

Options options;

bool UnderWine() { return !options.wine.empty(); }

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains from is not
  // replaced again: "a" to "aa" turns "aba" into "aabaa". from must not be empty, since an empty
  // one matches at every position and the loop would not end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsSymlink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

long long SizeOf(const std::string& path) {
  struct stat st;
  // Unlike the checks above, this follows a link and gives the size of its target.
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::string Difference(const std::string& expected, const std::string& actual) {
  if (expected == actual) return std::string();
  size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  // When one content is a prefix of the other, the offset is the shorter length: "abc" against
  // "ab" differs at 2.
  return "expected " + std::to_string(expected.size()) + " bytes, got " +
         std::to_string(actual.size()) + ", first difference at offset " + std::to_string(at);
}

bool SameContent(const std::string& a, const std::string& b) {
  FILE* fa = fopen(a.c_str(), "rb");
  FILE* fb = fopen(b.c_str(), "rb");
  // A file that cannot be opened equals nothing, not even another that cannot be opened.
  bool same = fa != nullptr && fb != nullptr;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (same) {
    const size_t na = fread(ba.data(), 1, ba.size(), fa);
    const size_t nb = fread(bb.data(), 1, bb.size(), fb);
    if (na != nb || memcmp(ba.data(), bb.data(), na) != 0) same = false;
    if (na == 0) break;
  }
  if (fa != nullptr) fclose(fa);
  if (fb != nullptr) fclose(fb);
  return same;
}

std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return names;
  while (struct dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
  }
  closedir(d);
  return names;
}

std::string WindowsName(const std::string& path) { return "Z:" + Replace(path, "/", "\\"); }

std::string Fingerprint(const std::string& content) {
  if (content.size() <= 64) return content;
  return std::to_string(content.size()) + " bytes, hash " +
         std::to_string(std::hash<std::string>()(content));
}

std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> entries;
  for (const std::string& name : Listing(folder)) {
    const std::string path = folder + "/" + name;
    struct stat st;
    // Links are taken out first, because lstat below would report them as no regular file and
    // their target would be lost.
    if (IsSymlink(path)) {
      char target[4096];
      const ssize_t n = readlink(path.c_str(), target, sizeof target);
      // readlink writes no terminating zero, so the length has to come from its result.
      entries[name] = "link to " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      entries[name] = "no regular file";  // not opened: a FIFO's open would wait
    } else {
      entries[name] = Fingerprint(Contents(path));
    }
  }
  return entries;
}

void MakeLargeSource(const Sandbox& box, const std::string& name, std::string* skip) {
  // The source is sparse and takes little room, so the sum counts one full copy and 64 MiB to
  // spare.
  const long long needed = kLargeSize + (64LL << 20);
  struct statvfs fs;
  ASSERT_EQ(0, statvfs(box.Dir().c_str(), &fs));
  const long long available =
      static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize);
  if (available < needed) {
    *skip = "the copy needs " + std::to_string(needed) + " bytes free in " + box.Dir() +
            ", there are " + std::to_string(available);
    return;
  }
  const std::string source = box.Host(name);
  const int fd = open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  ASSERT_GE(fd, 0) << strerror(errno);
  // Sets the length without writing; the gaps between the pieces read as zeros.
  ASSERT_EQ(0, ftruncate(fd, kLargeSize));
  const struct {
    long long at;
    size_t length;
  } pieces[] = {{0, 1 << 20}, {(1LL << 32) - 20000, 40000}, {kLargeSize - 5000, 5000}};
  // The offset, cut to 32 bits, seeds each piece: the last one's becomes 1048576 + 1234 - 5000 =
  // 1044810, so the three pieces have different seeds.
  for (const auto& piece : pieces) {
    const std::string bytes = RandomBytes(piece.length, static_cast<unsigned>(piece.at));
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), pwrite(fd, bytes.data(), bytes.size(), piece.at));
  }
  ASSERT_EQ(0, close(fd));
}

namespace {

// Needs a non-blocking descriptor: with nothing to read for now, read fails and *open stays true,
// while only a real end of file clears it.
void Drain(int fd, std::string* sink, bool* open) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      sink->append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) *open = false;
    if (n < 0 && errno == EINTR) continue;
    return;  // end of file, or nothing more for now
  }
}

}  // namespace

Outcome Spawn(const std::vector<std::string>& args, const std::string& folder,
              const std::vector<std::string>& env, int limitSeconds, Standard standard) {
  Outcome run;
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& set : env) {
      // Comparing with the "=" included keeps a set "PATHX=1" from displacing an inherited PATH.
      replaced = replaced || set.compare(0, name.size() + 1, name + "=") == 0;
    }
    if (!replaced) environment.push_back(entry);
  }
  environment.insert(environment.end(), env.begin(), env.end());
  // These arrays point into the strings of args and environment, so neither may change from here
  // until the exec.
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int outPipe[2], errPipe[2];
  // Close-on-exec keeps the child's program from inheriting the pipes' original descriptors; the
  // copies dup2 makes do not carry the flag.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return run;
  }
  run.started = time(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (standard == Standard::kInputAndOutputClosed) {
      close(0);
    } else {
      const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
      dup2(in, 0);
    }
    if (standard == Standard::kRedirected) {
      dup2(outPipe[1], 1);
    } else if (standard == Standard::kOutputABrokenPipe) {
      int broken[2];
      if (pipe(broken) == 0) {
        close(broken[0]);
        dup2(broken[1], 1);
        close(broken[1]);
      }
      // An ignored signal stays ignored across exec, so the default is restored here.
      signal(SIGPIPE, SIG_DFL);
    } else {
      close(1);
    }
    dup2(errPipe[1], 2);
    if (chdir(folder.c_str()) == 0) execvpe(argv[0], argv.data(), envp.data());
    // Reached only when chdir or exec failed; the message lands in run.err.
    dprintf(2, "cannot run %s in %s: %s\n", argv[0], folder.c_str(), strerror(errno));
    _exit(127);
  }
  // While the parent held these write ends, its reads would never see end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << strerror(errno);
    close(outPipe[0]);
    close(errPipe[0]);
    return run;
  }
  fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
  fcntl(errPipe[0], F_SETFL, O_NONBLOCK);

  bool outOpen = true, errOpen = true, exited = false;
  int status = 0;
  while (outOpen || errOpen) {
    pollfd fds[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0},
                     {errOpen ? errPipe[0] : -1, POLLIN, 0}};
    // The 20 ms limit lets the loop notice an exit or a timeout even when the pipes stay silent.
    poll(fds, 2, 20);
    if (outOpen) Drain(outPipe[0], &run.out, &outOpen);
    if (errOpen) Drain(errPipe[0], &run.err, &errOpen);
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      // Takes what the child wrote between the last drain and its exit.
      if (outOpen) Drain(outPipe[0], &run.out, &outOpen);
      if (errOpen) Drain(errPipe[0], &run.err, &errOpen);
      break;
    }
    if (time(nullptr) - run.started > limitSeconds) {
      ADD_FAILURE() << args[0] << " still running after " << limitSeconds << " s; killed";
      kill(pid, SIGKILL);
      break;
    }
  }
  // Reaps a child that was killed above or that closed both streams before it exited.
  if (!exited) waitpid(pid, &status, 0);
  close(outPipe[0]);
  close(errPipe[0]);
  run.ended = time(nullptr);
  // Death by a signal is told as a shell does: SIGKILL, 9, gives 137, which is also what a timeout
  // leaves.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

Outcome Dupsum(const Sandbox& box, const std::vector<std::string>& names, int limitSeconds) {
  std::vector<std::string> args;
  if (UnderWine()) args.push_back(options.wine);
  args.push_back(options.dupsum);
  args.insert(args.end(), names.begin(), names.end());
  return Spawn(args, box.Dir(), {}, limitSeconds);
}

std::string Md5sum(const std::string& path) {
  // The child runs in the root folder, so path has to be absolute.
  const Outcome run = Spawn({"md5sum", "-b", path}, "/");
  EXPECT_EQ(0, run.exitCode) << run.err;
  return run.out.substr(0, 32);
}
