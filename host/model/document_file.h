// Reading a QLX document from a file, through the driver, with the file's own record of faults in
// the messages.
#ifndef QLX_HOST_MODEL_DOCUMENT_FILE_H
#define QLX_HOST_MODEL_DOCUMENT_FILE_H

#include <string>

#include "driver/plugin.h"
#include "driver/read_document.h"
#include "host/files/progress.h"
#include "host/model/document.h"

namespace qlxhost {

using qlxdriver::ReadOutcome;

struct ReadRequest {
    bool layers = true;
    bool merged = true;
    // False: every row is still read, then dropped (check, verification); the digests remain.
    bool keepPixels = true;
    Progress* progress = nullptr;
};

// Reads the document at `path`. On failure returns false with the first fault, its place and
// cause, in `fault`.
bool ReadDocument(const qlxdriver::Plugin& plugin, const std::string& path, const ReadRequest& request,
                  Document& document, ReadOutcome& outcome, Fault& fault);

}  // namespace qlxhost

#endif  // QLX_HOST_MODEL_DOCUMENT_FILE_H
