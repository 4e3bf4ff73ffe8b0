// The session record: one memory block per session, cleared when it is made, beginning with the
// table of operations the host calls. Everything a session needs lives here; sessions share
// nothing but constant data.
#ifndef QLX_PLUG_SESSION_H
#define QLX_PLUG_SESSION_H

#include <stdint.h>

#include "format/container.h"
#include "abi/abi.h"
#include "plug/platform.h"
#include "plug/read_state.h"
#include "plug/status.h"
#include "plug/stream.h"
#include "plug/write_state.h"

struct PlugStruct {
    PlugTable table;

    int32_t readMode;         // 1 reading, 0 writing
    HostStream* stream;       // may be null in a writing session
    uint8_t* layerTable;      // layerCount LayerRecords, as stored in the file
    uint8_t* currentLayer;    // the record the next layer operation works on
    int32_t compositeOffset;  // reading: the merged image's ChunkHeader, 0 when none or given up
    ImageInfo imageInfo;      // reading: as handed to the host; writing: as taken from the SaveInfo
    PageInfo pageInfo;        // the image being read or written
    int32_t resolutionX;      // dots per inch
    int32_t resolutionY;
    uint32_t headerReserved;  // reading: the header word at 32, kept and never used
    int32_t lastError;        // 0 while no code has been recorded
    ZelIOImage* primaryImage;
    ZelIOImage* secondaryImage;  // the low-byte half of a 16-bit image; a layer's mask while writing
    qlx::StreamWindow* primaryWindow;
    qlx::StreamWindow* secondaryWindow;
    uint8_t* rowBuffer;   // one codec row
    uint8_t* maskPlane;   // reading: of the current layer's decoded mask, the part the layer can use
    int32_t layerCount;
    uint32_t bitsPerPixel;
    uint32_t rowsDone;
    uint8_t fileHeader[qlx::header::kSize];  // writing: the header as it will stand in the file
    int32_t quality;          // writing: 100 lossless, anything else lossy at that quality
    uint32_t headerPending;   // writing: 1 once the merged image has been started
    uint8_t* auxPlane;        // writing: a layer's mask, or the low bytes of a 16-bit image
    uint32_t maskSynthesized; // writing: 1 when the layer's mask is made all 255

    // What the reading and writing sides keep beyond the record's own fields.
    qlx::ReadState read;
    qlx::WriteState write;
};

namespace qlx {

// The table's edge (plug/status.h).

// Records `code` in the session and returns 0, the failure result of every operation. A later
// failure replaces the code; nothing clears it.
inline int32_t Fail(PlugStruct* session, int32_t code) {
    session->lastError = code;
    return 0;
}

// Records the code of a failed step whose operation goes on; nothing for kOk.
inline void Report(PlugStruct* session, Status status) {
    if (status != Status::kOk) Fail(session, static_cast<int32_t>(status));
}

// An operation's answer: 1 for kOk, else 0 with the failure's code recorded.
inline int32_t Finish(PlugStruct* session, Status status) {
    Report(session, status);
    return status == Status::kOk ? 1 : 0;
}

// A row operation's answer: `rows` for kOk, else as Finish.
inline int32_t FinishRows(PlugStruct* session, Status status, int32_t rows) {
    return Finish(session, status) == 1 ? rows : 0;
}

// The index of currentLayer in the directory, (currentLayer - layerTable) / 48. currentLayer may
// walk past the end of the directory; it is moved as an integer so that walking never forms an
// out-of-range pointer, and it is dereferenced only through CurrentRecord.
inline int64_t CurrentIndex(const PlugStruct* session) {
    return (static_cast<int64_t>(reinterpret_cast<intptr_t>(session->currentLayer)) -
            static_cast<int64_t>(reinterpret_cast<intptr_t>(session->layerTable))) /
           record::kSize;
}

// Moves currentLayer to the directory record `index` (which may lie outside the directory).
inline void SetCurrentIndex(PlugStruct* session, int64_t index) {
    session->currentLayer = reinterpret_cast<uint8_t*>(reinterpret_cast<intptr_t>(session->layerTable) +
                                                       static_cast<intptr_t>(index * record::kSize));
}

// The record under currentLayer when it lies inside the directory, else null.
inline uint8_t* CurrentRecord(PlugStruct* session) {
    int64_t index = CurrentIndex(session);
    if (session->layerTable == nullptr || index < 0 || index >= session->layerCount) return nullptr;
    return session->layerTable + index * record::kSize;
}

}  // namespace qlx

#endif  // QLX_PLUG_SESSION_H
