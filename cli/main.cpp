// tqrctl.
#include <iostream>

#include "cli/Cli.h"

// Runs tqrctl on the standard output and error streams and returns its code.
int main(int argc, char** argv) { return TqrctlMain(argc, argv, std::cout, std::cerr); }
