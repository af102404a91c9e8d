// Prints the position that a header reached through its include view
// names for itself.
#include <cstdio>

#include "tests/layering/header_position.h"

int main() { return std::puts(HeaderPosition()) < 0; }
