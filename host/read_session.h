// Reading a QLX document through the plug-in, in the order a host must keep: the description, the
// resolution, every layer in directory order (start, all its rows, its properties, EndPage),
// and the merged image last.
#ifndef QLX_HOST_READ_SESSION_H
#define QLX_HOST_READ_SESSION_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/document.h"
#include "host/plugin_loader.h"
#include "host/report.h"

namespace qlxhost {

struct ReadRequest {
    bool layers = true;
    bool merged = true;
    // False: every row is still read, then dropped (check, verification); the digests remain.
    bool keepPixels = true;
    Progress* progress = nullptr;
};

// What a read shows beside the document: the number of layers the document offers (also when
// they are not read), and the digest of every plane read, per layer (colour planes, then the
// mask) and of the merged image.
struct ReadOutcome {
    int32_t pageCount = 0;
    std::vector<std::vector<uint64_t>> layers;
    std::vector<uint64_t> merged;
};

// Reads the document at `path`. On failure returns false with the first fault, its place and
// cause, in `fault`.
bool ReadDocument(const Plugin& plugin, const std::string& path, const ReadRequest& request, Document& document,
                  ReadOutcome& outcome, Fault& fault);

}  // namespace qlxhost

#endif  // QLX_HOST_READ_SESSION_H
