// Reading a QLX document from a file, through the driver, with the file's own record of faults in
// the messages.
#ifndef QLX_DRIVER_FILES_DOCUMENT_FILE_H
#define QLX_DRIVER_FILES_DOCUMENT_FILE_H

#include <string>

#include "driver/document.h"
#include "driver/failure.h"
#include "driver/plugin.h"
#include "driver/read_document.h"
#include "driver/read_session.h"

namespace qlxdriver {

// Reads the document at `path` (the request's stream watch is the file's own). On failure returns
// false with the first fault, its place and cause, in `fault`.
bool ReadDocumentFile(const Plugin& plugin, const std::string& path, const ReadRequest& request, Document& document,
                      ReadOutcome& outcome, Fault& fault);

// Runs a reading session over the document at `path` with `visitor` (the options' stream watch is
// the file's own): for a host that takes the images one by one. On failure returns false with the
// first fault in `fault`.
bool ReadFileSession(const Plugin& plugin, const std::string& path, ReadVisitor& visitor, const ReadOptions& options,
                     Fault& fault);

}  // namespace qlxdriver

#endif  // QLX_DRIVER_FILES_DOCUMENT_FILE_H
