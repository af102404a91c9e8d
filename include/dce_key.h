/* libdce_key: prepares an opened exanic card for the current half day of
 * DCE level-2 market data.
 *
 * dce_key_init reads config.ini from the working directory and the half-day
 * key file /tmp/.dce_<yyyymmdd>_am.bin (before 16:00 local time) or
 * _pm.bin (from 16:00), then programs the card's user registers and turns
 * the decode switch on. Calls are serialised; the handle stays the host's.
 *
 * The host supplies the two vendor functions below, normally by linking the
 * exanic library; the library itself does not name it as a dependency. */
#ifndef DCE_KEY_H
#define DCE_KEY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct exanic exanic_t;

#define DCE_KEY_OK 0      /* the whole load sequence completed */
#define DCE_KEY_FAILED -1 /* a stage failed; the log says which */

int dce_key_init(exanic_t *nic);

/* Supplied by the host (vendor library). */
volatile uint32_t *exanic_get_devkit_registers(exanic_t *exanic);
const char *exanic_get_last_error(void);

#ifdef __cplusplus
}
#endif

#endif
