// What a piece of the program prints on standard output, taken by running it
// with standard output sent to a file of its own. Header-only, for the native
// and the Windows builds alike.
#ifndef DUPSUM_TESTS_CAPTURED_STDOUT_H
#define DUPSUM_TESTS_CAPTURED_STDOUT_H

#include <fcntl.h>
#include <stdio.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <string>

#include "tests/scratch_folder.h"
#include "tests/test_files.h"

// Runs f with standard output sent to a file and returns what it printed,
// without the CRs that the Windows C runtime's text mode adds.
template <class F>
std::string StdoutOf(F f) {
  const ScratchFolder scratch("dupsum-stdout");
  const std::string path = (scratch.Dir() / "stdout").string();
  fflush(stdout);
  const int saved = dup(1);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (scratch.Dir().empty() || saved < 0 || fd < 0) {
    ADD_FAILURE() << "standard output cannot be sent to " << path;
    if (fd >= 0) close(fd);
    if (saved >= 0) close(saved);
    f();
    return std::string();
  }
  dup2(fd, 1);
  close(fd);
  f();
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  return WithoutCR(Contents(path));
}

#endif  // DUPSUM_TESTS_CAPTURED_STDOUT_H
