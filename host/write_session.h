// Writing a QLX document through the plug-in, in the order of a save: StartWrite, the resolution,
// each layer (text record first, then page, rows, flag, EndPage but after the last), the merged
// image, ClosePlug.
#ifndef QLX_HOST_WRITE_SESSION_H
#define QLX_HOST_WRITE_SESSION_H

#include <cstdint>
#include <string>

#include "host/document.h"
#include "host/file_stream.h"
#include "host/plugin_loader.h"
#include "host/report.h"
#include "abi/abi.h"

namespace qlxhost {

// Readers take layer names of at most this many UTF-8 bytes; longer names would read back empty.
constexpr size_t kMaxStoredNameBytes = 254;

// The name as the document will hold it: cut to kMaxStoredNameBytes on a character boundary.
std::string StoredLayerName(const std::string& name);

// Whether `document` can be written: depth, sizes and planes of every layer and of the merged
// image. On refusal, the cause is in `fault`.
bool CheckWritable(const Document& document, Fault& fault);

// Writes `document` (checked by CheckWritable) to `stream` at coding `quality` (100 lossless) and
// closes the session. A success means only that no operation failed: the plug-in cannot report
// a failure inside ClosePlug, and the stream's own record of faults is the caller's to check.
bool WriteDocument(const Plugin& plugin, FileStream& stream, const Document& document, int32_t quality,
                   Progress* progress, Fault& fault);

}  // namespace qlxhost

#endif  // QLX_HOST_WRITE_SESSION_H
