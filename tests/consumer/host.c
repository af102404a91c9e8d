/* A trading host as its developers write one: it opens the card through the
 * vendor's library (here the simulated card) and calls dce_key_init. The
 * consumer test builds it against an installed libdce_key as C99, C11 and
 * C++17, with the card's headers included before dce_key.h
 * (CARD_HEADERS_FIRST=1) or after it, every warning an error. Run in a
 * working directory with config.ini and today's key file, it expects a
 * null handle to be refused, then the whole load and the decode switch on. */
#if CARD_HEADERS_FIRST
#include <dce_key.h>

#include <exanic/exanic.h>
#include <exanic/util.h>
#else
#include <dce_key.h>

#include <exanic/exanic.h>
#include <exanic/util.h>
#endif

#include <stdio.h>
#include <string.h>

/* In header_alone.c, which includes nothing but dce_key.h. */
int call_without_card(void);

enum { kDecodeSwitch = 900 };

int main(void) {
  char version[32];
  exanic_t *nic;
  volatile uint32_t *registers;
  int result;

  /* The version macros agree with each other and with the build system. */
  snprintf(version, sizeof version, "%d.%d.%d", DCE_KEY_VERSION / 10000, DCE_KEY_VERSION / 100 % 100,
           DCE_KEY_VERSION % 100);
  if (strcmp(version, DCE_KEY_VERSION_STRING) != 0 || strcmp(version, EXPECTED_VERSION) != 0) {
    fprintf(stderr, "host: header says %s (\"%s\"), the build system %s\n", version, DCE_KEY_VERSION_STRING,
            EXPECTED_VERSION);
    return 1;
  }
  if (call_without_card() != DCE_KEY_FAILED) {
    fprintf(stderr, "host: dce_key_init(NULL) did not return DCE_KEY_FAILED\n");
    return 1;
  }

  nic = exanic_acquire_handle("exanic0");
  if (nic == NULL) {
    fprintf(stderr, "host: exanic_acquire_handle: %s\n", exanic_get_last_error());
    return 1;
  }
  result = dce_key_init(nic);
  registers = exanic_get_devkit_registers(nic);
  if (result != DCE_KEY_OK || registers == NULL || registers[kDecodeSwitch] != 1) {
    fprintf(stderr, "host: dce_key_init returned %d, decode switch %s\n", result,
            registers != NULL && registers[kDecodeSwitch] == 1 ? "on" : "off");
    return 1;
  }
  exanic_release_handle(nic);
  printf("host: libdce_key %s loaded the card\n", version);
  return 0;
}
