/* libdce_key: prepares an opened exanic card for the current half day of
 * DCE level-2 market data. Link with -ldce_key (pkg-config: dce_key; CMake:
 * dce_key::dce_key), or dlopen("libdce_key.so.1") and look up dce_key_init.
 *
 * dce_key_init(nic) takes the card handle the host opened (the vendor's
 * exanic_t is struct exanic); the handle stays the host's. The call reads
 * config.ini from the working directory and the half-day key file
 * /tmp/.dce_<yyyymmdd>_am.bin (before 16:00 local time) or _pm.bin (from
 * 16:00), writes the card's user registers and last turns its decode switch
 * on. Every step is reported on standard output and in the log file
 * Quor_R12_<yyyymmdd>_<hhmmss>.log, created in the working directory (or in
 * config.ini's log_path); key bytes never appear in either. It returns
 * DCE_KEY_OK when the whole load completed and DCE_KEY_FAILED otherwise (a
 * null handle included), and never throws. Calls from several threads run
 * one after another.
 *
 * The host supplies the vendor functions exanic_get_devkit_registers and
 * exanic_get_last_error, normally by linking the exanic library. */
#ifndef DCE_KEY_H
#define DCE_KEY_H

/* The library's version; CMake checks these against its project version. */
#define DCE_KEY_VERSION_MAJOR 1
#define DCE_KEY_VERSION_MINOR 1
#define DCE_KEY_VERSION_PATCH 1
#define DCE_KEY_VERSION_STRING "1.1.1"
/* For #if tests: MAJOR * 10000 + MINOR * 100 + PATCH. */
#define DCE_KEY_VERSION (DCE_KEY_VERSION_MAJOR * 10000 + DCE_KEY_VERSION_MINOR * 100 + DCE_KEY_VERSION_PATCH)

#define DCE_KEY_OK 0      /* the whole load sequence completed */
#define DCE_KEY_FAILED -1 /* a stage failed; the log says which */

#ifdef __cplusplus
extern "C" {
#endif

struct exanic;

int dce_key_init(struct exanic *nic);

#ifdef __cplusplus
}
#endif

#endif
