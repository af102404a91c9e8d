// A host that loads the library but supplies no vendor functions.
#include "tests/e2e/call_library.h"

int main(int argc, char **argv) { return argc == 2 ? CallLibrary(argv[1]) : 2; }
