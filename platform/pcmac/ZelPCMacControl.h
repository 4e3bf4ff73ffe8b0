// Test control of the text conversion stand-in. Only tests, fuzzers and benchmarks include this.
#ifndef ZEL_PCMAC_CONTROL_H
#define ZEL_PCMAC_CONTROL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Strings made by a conversion and not yet released.
int32_t zelPCMacTestLiveStrings(void);
// Makes the n-th conversion from now on (1 = the next one) fail with null, once; 0 disarms.
void zelPCMacTestFailConversion(int32_t n);

#ifdef __cplusplus
}
#endif

#endif  // ZEL_PCMAC_CONTROL_H
