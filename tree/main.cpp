#include "tool/tool.h"
#include "tree/tree.h"

// Its list is in place before a stopped run ends (RunDuptree).
int main(int argc, char** argv) { return RunWithTwoNames(argc, argv, RunDuptree); }
