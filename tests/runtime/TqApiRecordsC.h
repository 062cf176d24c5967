/* Sizes of the public records as a C compiler sees them. */
#pragma once

#include <stddef.h>

#include "TqApi/api/TqApi.h"

#define TQ_RECORD_COUNT 8

#ifdef __cplusplus
extern "C" {
#endif
void TqApiRecordSizesFromC(size_t sizes[TQ_RECORD_COUNT]);
tTqResult TqApiResultFromC(void);
#ifdef __cplusplus
}
#endif
