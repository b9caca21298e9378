#include <string>
#include <vector>

#include "platform/arguments.h"
#include "platform/interrupt.h"
#include "tool/tool.h"
#include "tree/tree.h"

// The two names are taken as typed: on Windows, a name that the ANSI code
// page cannot hold is refused here, before anything is printed.
int main(int argc, char** argv) {
  std::vector<std::string> names;
  if (!CnxCommandLineArguments(argc, argv, 2, &names)) {
    PrintSystemError();
    return 1;
  }
  std::vector<char*> args;
  for (std::string& name : names) args.push_back(&name[0]);
  args.push_back(nullptr);
  const int code = RunDuptree(static_cast<int>(names.size()), args.data());
  // A run stopped on the user's request ends as the request would have
  // ended it, once its new files are gone and its list is in place.
  CnxEndIfInterrupted();
  return code;
}
