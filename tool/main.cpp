#include <string>
#include <vector>

#include "platform/arguments.h"
#include "platform/interrupt.h"
#include "tool/tool.h"

// The two names are taken as typed: on Windows, a name that the ANSI code
// page cannot hold is refused here, before anything is printed, rather than
// reach the command best fitted to another file's name.
int main(int argc, char** argv) {
  std::vector<std::string> names;
  if (!CnxCommandLineArguments(argc, argv, 2, &names)) {
    PrintSystemError();
    return 1;
  }
  std::vector<char*> args;
  for (std::string& name : names) args.push_back(&name[0]);
  args.push_back(nullptr);
  const int code = RunDupsum(static_cast<int>(names.size()), args.data());
  // A copy stopped on the user's request ends as the request would have
  // ended it, once its new files are gone.
  CnxEndIfInterrupted();
  return code;
}
