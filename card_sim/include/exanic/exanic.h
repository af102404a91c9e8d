/* Stand-in for the card vendor's exanic.h: only what this project uses. */
#ifndef DCE_KEY_STANDIN_EXANIC_EXANIC_H
#define DCE_KEY_STANDIN_EXANIC_EXANIC_H

#ifdef __cplusplus
extern "C" {
#endif

/* An opened card; its contents belong to the vendor library. */
typedef struct exanic exanic_t;

/* Text of the vendor library's last failure. */
const char *exanic_get_last_error(void);

#ifdef __cplusplus
}
#endif

#endif
