// The command line elsewhere: names are bytes, taken as they are.
#include "platform/arguments.h"

bool CnxCommandLineArguments(int argc, char** argv, int names, std::vector<std::string>* out) {
  out->clear();
  for (int i = 0; i < argc && i <= names; ++i) out->push_back(argv[i]);
  return true;
}
