/* dce_key.h on its own needs no other header, in C as in C++. */
#include <dce_key.h>

int call_without_card(void) { return dce_key_init(0); }
