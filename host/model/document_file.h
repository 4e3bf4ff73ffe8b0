// Reading a QLX document from a file as the host does: through the driver, with its progress
// shown about that file.
#ifndef QLX_HOST_MODEL_DOCUMENT_FILE_H
#define QLX_HOST_MODEL_DOCUMENT_FILE_H

#include <string>

#include "driver/files/document_file.h"
#include "host/files/document_budget.h"
#include "host/files/progress.h"
#include "host/model/document.h"

namespace qlxhost {

using qlxdriver::ReadOutcome;

struct ReadRequest {
    bool layers = true;
    bool merged = true;
    // False: every row is still read, then dropped (check, verification); the digests remain.
    bool keepPixels = true;
    qlxdriver::RowSink* sink = nullptr;  // see qlxdriver::ReadRequest
    bool keepGoing = false;
    Progress* progress = nullptr;
    DocumentBudget budget;
};

// Reads the document at `path`, refusing before decoding one over the request's budget. On failure
// returns false with the first fault, its place and cause, in `fault`; a failed allocation is a
// fault of the file, named with what was being read.
bool ReadDocument(const Plugin& plugin, const std::string& path, const ReadRequest& request, Document& document,
                  ReadOutcome& outcome, Fault& fault);

}  // namespace qlxhost

#endif  // QLX_HOST_MODEL_DOCUMENT_FILE_H
