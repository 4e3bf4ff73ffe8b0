// Faults a whole session can be run under: the k-th heap allocation or text conversion failing,
// the k-th stream call taking or giving fewer bytes, the k-th use of one codec call failing. They
// are armed as the session begins and disarmed when it ends, so that a sweep can walk k over
// every call of a scenario.
#ifndef QLX_TESTS_SUPPORT_FAULTS_H
#define QLX_TESTS_SUPPORT_FAULTS_H

#include <cstdint>

#include "platform/fileio/zelFileIOControl.h"
#include "tests/support/memory_stream.h"

namespace qlxfuzz {

struct Faults {
    int32_t allocationAt = 0;  // the n-th zelHeapAlloc of the session returns 0
    int32_t conversionAt = 0;  // the n-th text conversion fails
    int32_t streamAt = 0;      // the n-th read (reading) or write (writing) of the stream is short:
    int32_t streamBytes = 0;   // it moves only this many bytes
    int32_t codecAt = 0;       // the n-th use of `codecCall` fails
    ZelIOTestCall codecCall = kZelIOTestOpen;
};

// Arms `faults` (none when null) over `stream`; Disarm undoes every one that did not fire.
void Arm(const Faults* faults, qlxtest::MemoryStream* stream, bool writing);
// True while a fault armed by Arm has not fired: `allocations` is zelPltfmTestAllocations() as
// it was when they were armed.
bool StillArmed(const Faults* faults, const qlxtest::MemoryStream& stream, bool writing, int64_t allocations);
void Disarm(qlxtest::MemoryStream* stream);

}  // namespace qlxfuzz

#endif  // QLX_TESTS_SUPPORT_FAULTS_H
