// The end-to-end tests' harness: the program's options, a sandbox folder for
// each test, files looked at from the host, and the command run as a process
// of its own (natively, or the Windows build under wine).
#ifndef DUPSUM_TESTS_E2E_HARNESS_H
#define DUPSUM_TESTS_E2E_HARNESS_H

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/scratch_folder.h"
#include "tests/test_files.h"

// What main was given: the command and the wine wrapper (scripts/wine-run).
struct Options {
  std::string dupsum;
  std::string wine;
};

extern Options options;

bool UnderWine();

// text with every from replaced by to.
std::string Replace(std::string text, const std::string& from, const std::string& to);

// ---- Files -----------------------------------------------------------------

bool Exists(const std::string& path);  // a link counts, whatever it leads to
bool IsFolder(const std::string& path);
bool IsSymlink(const std::string& path);
long long SizeOf(const std::string& path);  // -1 when there is no such file

// "" when two contents are equal, else where they part (not the bytes
// themselves, which may be megabytes).
std::string Difference(const std::string& expected, const std::string& actual);

// Compares two files in pieces, so that it also serves for files of gigabytes.
bool SameContent(const std::string& a, const std::string& b);

std::set<std::string> Listing(const std::string& folder);

// A file's content for comparison: short texts as they are, longer ones by
// length and hash, so that a failure does not print kilobytes.
std::string Fingerprint(const std::string& content);

// What a folder holds: each name with its content, or a link with its
// target.
std::map<std::string, std::string> Snapshot(const std::string& folder);

// A fresh folder under TMPDIR, removed with its contents at the end.
class Sandbox {
 public:
  Sandbox() : scratch("dupsum-e2e"), folder(scratch.Dir().string()) {
    if (folder.empty()) ADD_FAILURE() << "no scratch folder: " << strerror(errno);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& Dir() const { return folder; }

  // Where a name given to the command (relative to this folder, absolute, or
  // a Windows name on drive Z:, which wine maps to the root) lies on the host.
  std::string Host(const std::string& name) const {
    if (!name.empty() && name[0] == '/') return name;
    if (name.compare(0, 3, "Z:\\") == 0) return Replace(name.substr(2), "\\", "/");
    return folder + "/" + name;
  }

  // The absolute spelling of a name in this folder for the command.
  std::string Absolute(const std::string& name) const {
    if (UnderWine()) return "Z:" + Replace(folder + "/" + name, "/", "\\");
    return folder + "/" + name;
  }

 private:
  ScratchFolder scratch;
  const std::string folder;
};

// The host's name of a file for a Windows program: Z: and backslashes.
std::string WindowsName(const std::string& path);

// The size of the file that MakeLargeSource makes: above 2^32.
constexpr long long kLargeSize = (1LL << 32) + (1LL << 20) + 1234;

// Makes name in the sandbox a sparse file of kLargeSize bytes with data at
// its start, across 2^32 and at its end. *skip says why not when the sandbox
// has too little room for it and a copy.
void MakeLargeSource(const Sandbox& box, const std::string& name, std::string* skip);

// ---- Processes -------------------------------------------------------------

// The child's standard input and output: /dev/null and a pipe, or closed;
// or standard output a pipe whose reader has gone (SIGPIPE at its default,
// whatever this process has made of it).
enum class Standard { kRedirected, kOutputClosed, kInputAndOutputClosed, kOutputABrokenPipe };

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
  time_t started = 0;
  time_t ended = 0;
};

// Runs a program (searched on PATH) in a folder with standard input from
// /dev/null, capturing standard output and error apart (or with input and
// output closed, as standard says; error is always captured). env entries
// "NAME=value" are set for the child only.
// The output is taken until the child has exited: helper processes of wine
// may hold the pipes open longer. A child still running after limitSeconds
// is killed, so that a hung command fails the test instead of the run.
Outcome Spawn(const std::vector<std::string>& args, const std::string& folder,
              const std::vector<std::string>& env = {}, int limitSeconds = 300,
              Standard standard = Standard::kRedirected);

// Runs the command in the sandbox.
Outcome Dupsum(const Sandbox& box, const std::vector<std::string>& names,
               int limitSeconds = 300);

// The MD5 of a file by the system's md5sum.
std::string Md5sum(const std::string& path);

#endif  // DUPSUM_TESTS_E2E_HARNESS_H
