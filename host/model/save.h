// Saving a document as the host does: atomically and verified (driver/files/save_file.h), with
// its progress shown about the target.
#ifndef QLX_HOST_MODEL_SAVE_H
#define QLX_HOST_MODEL_SAVE_H

#include <cstdint>
#include <string>

#include "driver/files/save_file.h"
#include "host/files/progress.h"
#include "host/model/document.h"

namespace qlxhost {

using qlxdriver::MatchesReadBack;

struct SaveRequest {
    int32_t quality = 100;  // 100 lossless
    bool verify = true;
    Progress* progress = nullptr;
};

bool SaveDocument(const Plugin& plugin, const Document& document, const std::string& target, const SaveRequest& request,
                  Fault& fault);

}  // namespace qlxhost

#endif  // QLX_HOST_MODEL_SAVE_H
