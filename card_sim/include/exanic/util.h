/* Stand-in for the card vendor's util.h: only what this project uses. */
#ifndef DCE_KEY_STANDIN_EXANIC_UTIL_H
#define DCE_KEY_STANDIN_EXANIC_UTIL_H

#include <stdint.h>

#include <exanic/exanic.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The card's user register window (32-bit words), or NULL on failure. */
volatile uint32_t *exanic_get_devkit_registers(exanic_t *exanic);

#ifdef __cplusplus
}
#endif

#endif
