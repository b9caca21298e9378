// End-to-end tests of the dupsum command: the real binary, run as a process
// of its own on real files, natively or as the Windows build under wine.
//
//   dupsum_e2e --dupsum PATH [--wine PATH] [--slow] [gtest flags]
//
// --wine runs the command through that wrapper (scripts/wine-run); --slow
// (tests/slow_tests.h) enables the copy of a file above 4 GiB. The failure
// points of the system are tested in process (tool/copy_fault_test.cpp).
//
// Every test works in a fresh folder under TMPDIR, which is also the
// command's working directory.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

int main(int argc, char** argv) {
  std::vector<char*> rest = {argv[0]};
  bool bad = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string* value = arg == "--dupsum" ? &options.dupsum
                         : arg == "--wine" ? &options.wine
                                           : nullptr;
    if (value != nullptr) {
      if (i + 1 == argc) {
        bad = true;
      } else {
        *value = argv[++i];
      }
    } else {
      rest.push_back(argv[i]);
    }
  }
  int restCount = static_cast<int>(rest.size());
  rest.push_back(nullptr);
  testing::InitGoogleTest(&restCount, rest.data());
  if (bad || options.dupsum.empty()) {
    fprintf(stderr, "usage: %s --dupsum PATH [--wine PATH] [--slow] [gtest flags]\n",
            argv[0]);
    return 2;
  }
  // The command runs in other folders: make every path absolute.
  for (std::string* path : {&options.dupsum, &options.wine}) {
    if (path->empty()) continue;
    char* resolved = realpath(path->c_str(), nullptr);
    if (resolved == nullptr) {
      fprintf(stderr, "%s: %s\n", path->c_str(), strerror(errno));
      return 2;
    }
    *path = resolved;
    free(resolved);
  }
  return RUN_ALL_TESTS();
}

