/* The C side of the header test: each set bit names a call that did not
   answer as an uninitialised library must. */
#ifndef TESTS_API_TQAPIFROMC_H
#define TESTS_API_TQAPIFROMC_H

#ifdef __cplusplus
extern "C" {
#endif

unsigned TqApiCNotReadyFailures(void);

#ifdef __cplusplus
}
#endif

#endif
