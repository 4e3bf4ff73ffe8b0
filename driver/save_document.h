// Saving a whole document of the host's model (driver/document.h) through the plug-in.
#ifndef QLX_DRIVER_SAVE_DOCUMENT_H
#define QLX_DRIVER_SAVE_DOCUMENT_H

#include <cstdint>
#include <functional>
#include <string>

#include "abi/abi.h"
#include "driver/document.h"
#include "driver/failure.h"
#include "driver/progress.h"
#include "driver/plugin.h"

namespace qlxdriver {

// Readers take layer names of at most this many UTF-8 bytes; longer names would read back empty.
constexpr size_t kMaxStoredNameBytes = 254;

// The name as the document will hold it: cut to kMaxStoredNameBytes on a character boundary.
std::string StoredLayerName(const std::string& name);

// Whether `document` can be written: depth, sizes and planes of every layer and of the merged
// image. On refusal, the cause is in `fault`.
bool CheckWritable(const Document& document, Fault& fault);

struct WriteRequest {
    int32_t quality = 100;  // 100 lossless
    StreamWatch* watch = nullptr;
    ProgressReport progress;
};

// Writes `document` (checked by CheckWritable) to `stream` and closes the session. A success
// means only that no operation failed: the plug-in cannot report a failure inside ClosePlug, and
// the stream's own record of faults is the caller's to check.
bool WriteDocument(const Plugin& plugin, HostStream* stream, const Document& document, const WriteRequest& request,
                   Fault& fault);

}  // namespace qlxdriver

#endif  // QLX_DRIVER_SAVE_DOCUMENT_H
