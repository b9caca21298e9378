/*
 * Passes RunDupsum to RunWithTwoNames, whose result becomes the exit code.
 */
#include "tool/tool.h"

int main(int argc, char** argv) { return RunWithTwoNames(argc, argv, RunDupsum); }
