// Test control of the heap stand-in. Only tests, fuzzers and benchmarks include this.
#ifndef ZEL_PLTFM_CONTROL_H
#define ZEL_PLTFM_CONTROL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Makes the n-th zelHeapAlloc from now on (1 = the next one) return 0, once; 0 disarms.
void zelPltfmTestFailAllocation(int32_t n);
// Number of zelHeapAlloc calls since the process started (fault sweeps count a scenario with it).
int64_t zelPltfmTestAllocations(void);
// Handles allocated and not yet freed, and locks taken and not yet released.
int32_t zelPltfmTestLiveHandles(void);
int32_t zelPltfmTestHeldLocks(void);
// Bytes held by live handles now, and the most they reached since the last reset of the mark.
int64_t zelPltfmTestLiveBytes(void);
int64_t zelPltfmTestPeakBytes(void);
void zelPltfmTestResetPeak(void);
// Refused calls so far: frees of unknown or locked handles, unlocks of unknown or unlocked ones.
int32_t zelPltfmTestRefusals(void);

#ifdef __cplusplus
}
#endif

#endif  // ZEL_PLTFM_CONTROL_H
