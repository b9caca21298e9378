// What the command's fault tests share: the row of a case table (the faults
// armed, how the run ends, what it leaves), its fixture, and the whole
// command run in process on src.bin and dst.bin. The cases of the copy's
// failure points are tool/copy_fault_test.cpp's, which holds the test that
// runs a row; those of the read of the copy from the medium are
// tool/medium_pass_fault_test.cpp's.
#ifndef DUPSUM_TOOL_FAULT_CASES_H
#define DUPSUM_TOOL_FAULT_CASES_H

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/testing/fault_injection.h"
#include "platform/win32.h"
#include "tests/captured_stdout.h"
#include "tests/md5_of.h"
#include "tests/scratch_folder.h"
#include "tests/test_files.h"
#include "tool/messages.h"
#include "tool/tool.h"

// What the run leaves under the destination's and the digest file's names:
// the earlier copy and its digest file as they were; the new copy with no
// digest file (a rename's flush failed after the copy was put in place);
// or the new copy and its digest file.
enum Left { kAsTheyWere, kNewCopyAlone, kNewCopyAndDigest };

// How the run ends: the completion report (exit code 0), the line of a block
// that differs, or the line of a failed system call (exit code 1), followed
// by the digest file's name when the call was about that file; or stopped on
// the user's request, with nothing printed after the header (exit code 1;
// the program then ends as the request would have).
enum Ending { kReport, kMismatch, kSystemError, kSystemErrorOfTheDigestFile, kStopped };

const int kBlock = 4096;
// Three full blocks and one of 100 bytes.
const long long kSourceSize = 3 * kBlock + 100;
// Three whole chunks of the medium's read and a last one of 5000 bytes.
const long long kMediumSize = 3LL * kMediumChunkSize + 5000;
// Three of the 8 MiB pieces that the copy gives to the medium as it goes
// (CnxWriteBehind), and a little more.
const long long kWriteBehindSize = 3LL * (8 << 20) + 100;
// The medium's handle on the copy is the destination's second open for
// reading (the check reader is the first).
const int kMediumOpen = 2;

const DWORD kRead = GENERIC_READ, kWrite = GENERIC_WRITE;

struct FaultCase {
  const char* name;
  long long size;  // of the source: kSourceSize, kMediumSize or kWriteBehindSize
  std::vector<CnxFault> faults;
  Ending ending;
  DWORD code;  // kSystemError: the code of the line
  Left left;
  size_t fired = 1;  // the first so many faults fire, the others are never reached
};

inline void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

inline std::string FaultCaseName(const testing::TestParamInfo<FaultCase>& info) {
  return info.param.name;
}

// The command on src.bin and dst.bin, run in process with a row's faults
// armed (the test is copy_fault_test.cpp's).
class Fault : public InScratchFolder<testing::TestWithParam<FaultCase>> {};

// A read of the copy through the medium's handle.
inline CnxFault OnTheMedium() { return CnxFault::Read("dst.bin", kRead).OnOpening(kMediumOpen); }

// The whole command on src.bin and dst.bin, with standard output captured.
inline int RunOnSrcAndDst(std::string* out) {
  char program[] = "dupsum", source[] = "src.bin", destination[] = "dst.bin";
  char* argv[] = {program, source, destination, nullptr};
  int exitCode = -1;
  *out = StdoutOf([&] { exitCode = RunDupsum(3, argv); });
  return exitCode;
}

// What a message's function prints for text, as a file gets it.
inline std::string Printed(void (*message)(const char*), const char* text) {
  return StdoutOf([&] { message(text); });
}

// The header of a run on src.bin and dst.bin.
inline std::string Header() {
  return std::string("\n") + kTitleLine + "\n" + Printed(PrintHeaderSource, "src.bin") +
         Printed(PrintHeaderDestination, "dst.bin");
}

#endif  // DUPSUM_TOOL_FAULT_CASES_H
