// The command's run from its arguments, and its helpers: banner, usage text
// and system error text; the main of the commands that take two names.
#include <string>
#include <vector>

#include "foundation/system_error.h"
#include "platform/arguments.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "platform/syscalls.h"
#include "tool/messages.h"
#include "tool/tool.h"

void PrintBanner() {
  ConsoleText(kTitleLine);
  ConsoleText(kMakerLine);
}

void PrintUsage() {
  PrintBanner();
  for (const char* const* line = kUsageText; *line != nullptr; ++line) ConsoleText(*line);
}

unsigned GetSystemErrorText(CnxString& out) { return CnxGetSystemErrorText(out); }

void PrintSystemError() {
  CnxString text;
  GetSystemErrorText(text);
  // The system's line break is printed as the program's own text: on a
  // terminal the control characters of inserted text are shown as '?'.
  const char* s = text.GetString();
  const int n = CnxLengthBeforeLineBreak(text);
  PrintSystemErrorText(s, static_cast<size_t>(n));
  ConsoleText(s + n);  // "", "\n" or "\r\n"
}

int RunDupsum(int argc, char** argv) {
  if (argc < 3) {
    PrintUsage();
    return 0;
  }
  CnxCopyNames names;
  MakeCopyNames(argv[1], argv[2], names);
  // Two names for one file would let the copy replace its own source; so
  // would a digest file that is the source or the destination; and standard
  // output that is one of them would take the report into it.
  const CnxOutcome refused = CheckNames(names);
  if (refused != kCnxDone) {
    PrintOutcome(refused);
    return 1;
  }
  const char* failedFileName = nullptr;
  switch (CopyFileWithDigest(names, &failedFileName)) {
    case 0:
      return 0;
    case 1:
    case 3:  // stopped on request: nothing to say
      return 1;
    default:
      PrintOutcome(kCnxSystemError);
      // The header names the source and the destination; a third file is
      // named after the line of its failure.
      if (failedFileName != nullptr) PrintFailedFileName(failedFileName);
      return 1;
  }
}

int RunWithTwoNames(int argc, char** argv, int (*run)(int, char**)) {
  std::vector<std::string> names;
  if (!CnxCommandLineArguments(argc, argv, 2, &names)) {
    PrintSystemError();
    return 1;
  }
  std::vector<char*> args;
  for (std::string& name : names) args.push_back(&name[0]);
  args.push_back(nullptr);
  const int code = run(static_cast<int>(names.size()), args.data());
  // A run stopped on the user's request ends as the request would have
  // ended it, once its new files are gone.
  CnxEndIfInterrupted();
  return code;
}
