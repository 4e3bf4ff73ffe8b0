/*
 * Spreads one Faults plan over the countdowns of the heap, text conversion, codec and stream,
 * tells whether parts of it are still waiting, and clears them after the session.
 */
#include "tests/support/faults.h"

#include "platform/pcmac/ZelPCMacControl.h"
#include "platform/pltfm/zelPltfmControl.h"

namespace qlxfuzz {

void Arm(const Faults* faults, qlxtest::MemoryStream* stream, bool writing) {
    if (faults == nullptr) return;
    zelPltfmTestFailAllocation(faults->allocationAt);
    zelPCMacTestFailConversion(faults->conversionAt);
    zelIOTestFailCall(faults->codecCall, faults->codecAt);
    if (writing) {
        stream->shortWriteAt = faults->streamAt;
        stream->shortWriteBytes = faults->streamBytes;
    } else {
        stream->shortReadAt = faults->streamAt;
        stream->shortReadBytes = faults->streamBytes;
    }
}

bool StillArmed(const Faults* faults, const qlxtest::MemoryStream& stream, bool writing, int64_t allocations) {
    if (faults == nullptr) return false;
    int32_t streamCalls = writing ? stream.writes : stream.reads;
    // The k-th call has happened once the count reaches k: with allocationAt 3, two allocations
    // leave it waiting and the third ends that. Stream calls are counted from 0, so the stream
    // must be fresh when armed.
    return faults->allocationAt > zelPltfmTestAllocations() - allocations || faults->streamAt > streamCalls ||
           (faults->codecAt > 0 && zelIOTestArmed(faults->codecCall) != 0);
}

// Clears both stream directions, and does so even if Arm was given null.
void Disarm(qlxtest::MemoryStream* stream) {
    zelPltfmTestFailAllocation(0);
    zelPCMacTestFailConversion(0);
    zelIOTestReset();
    stream->shortWriteAt = stream->shortReadAt = 0;
}

}  // namespace qlxfuzz
