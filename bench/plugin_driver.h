// The plug-in driven the way a host drives it: GetPlugStruct and the session's table only, over an
// in-memory stream. Every row goes in or out in one call from or into full-size planes, so what is
// measured is the plug-in and the codec, not a host's banding.
#ifndef QLX_BENCH_PLUGIN_DRIVER_H
#define QLX_BENCH_PLUGIN_DRIVER_H

#include <cstdint>
#include <string>

#include "bench/document.h"
#include "tests/support/memory_stream.h"

namespace qlxbench {

// Each returns "" on success, else what failed.

// Saves `document` at `quality` (100 lossless) into `out`, from its start.
std::string PluginSave(const Document& document, int32_t quality, qlxtest::MemoryStream& out);

// Opens the document in `in`: every layer in directory order (image, mask), then the merged
// image, into `planes` (BlankPlanesFor), which every image overwrites. When `expect` is given,
// the pixels read are compared with it: all of them for a lossless document, the alpha planes
// otherwise.
std::string PluginOpen(qlxtest::MemoryStream& in, HostImage& planes, const Document* expect, bool lossless);

}  // namespace qlxbench

#endif  // QLX_BENCH_PLUGIN_DRIVER_H
