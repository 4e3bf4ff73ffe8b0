// Saving a document atomically and verified: written to a temporary file in the target's folder,
// read back through a new reading session, and renamed over the target only when all is well.
// On any failure the target is left as it was and the temporary file removed.
#ifndef QLX_DRIVER_FILES_SAVE_FILE_H
#define QLX_DRIVER_FILES_SAVE_FILE_H

#include <cstdint>
#include <functional>
#include <string>

#include "driver/document.h"
#include "driver/failure.h"
#include "driver/progress.h"
#include "driver/plugin.h"
#include "driver/read_document.h"

namespace qlxdriver {

struct SaveRequest {
    int32_t quality = 100;  // 100 lossless
    bool verify = true;
    // Each step of the save in words ("layer 2 of 4", "verifying").
    ProgressReport progress;
};

bool SaveDocumentFile(const Plugin& plugin, const Document& document, const std::string& target,
                      const SaveRequest& request, Fault& fault);

// What the read-back must show of `written`: the description, every layer's place, name,
// visibility, flag, text and face name, and, when it was coded lossless, every plane's digest. An opacity
// comes back within 2 of what was written (the file keeps 101 steps). The first difference is in
// `difference`.
bool MatchesReadBack(const Document& written, bool lossless, const Document& read, const ReadOutcome& digests,
                     std::string& difference);

}  // namespace qlxdriver

#endif  // QLX_DRIVER_FILES_SAVE_FILE_H
