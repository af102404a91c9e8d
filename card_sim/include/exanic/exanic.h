/* Stand-in for the card vendor's exanic.h: only what this project uses. */
#ifndef DCE_KEY_STANDIN_EXANIC_EXANIC_H
#define DCE_KEY_STANDIN_EXANIC_EXANIC_H

#ifdef __cplusplus
extern "C" {
#endif

/* An opened card; its contents belong to the vendor library. */
typedef struct exanic exanic_t;

/* Opens the card named `device` ("exanic0"); NULL on failure, with the
 * reason in exanic_get_last_error. */
exanic_t *exanic_acquire_handle(const char *device);

/* Closes a card opened by exanic_acquire_handle. */
void exanic_release_handle(exanic_t *exanic);

/* Text of the vendor library's last failure. */
const char *exanic_get_last_error(void);

#ifdef __cplusplus
}
#endif

#endif
