#include "tool/tool.h"

int main(int argc, char** argv) { return RunDupsum(argc, argv); }
