#include <string>
#include <vector>

#include "check/check.h"
#include "platform/arguments.h"

// Every name is taken as typed: on Windows, a name that the ANSI code page
// cannot hold is refused here, before anything is printed, rather than reach
// the program best fitted to another file's name.
int main(int argc, char** argv) {
  std::vector<std::string> names;
  if (!CnxCommandLineArguments(argc, argv, argc > 1 ? argc - 1 : 0, &names)) {
    PrintSystemErrorLine();
    return 1;
  }
  std::vector<char*> args;
  for (std::string& name : names) args.push_back(&name[0]);
  args.push_back(nullptr);
  return RunDupcheck(static_cast<int>(names.size()), args.data());
}
