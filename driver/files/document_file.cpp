#include "driver/files/document_file.h"

#include <cstdio>
#include <memory>

#include "driver/files/file_stream.h"
#include "driver/files/file_system.h"

namespace qlxdriver {

bool ReadDocumentFile(const Plugin& plugin, const std::string& path, const ReadRequest& request, Document& document,
                      ReadOutcome& outcome, Fault& fault) {
    document = Document{};
    outcome = ReadOutcome{};
    const PathKind kind = KindOfPath(path);
    if (kind == PathKind::Missing) {
        fault = {"", "cannot open: " + LastSystemError()};
        return false;
    }
    if (kind == PathKind::Folder) {
        fault = {"", "is a folder, not a QLX document"};
        return false;
    }
    if (SizeOfFile(path) == 0) {
        fault = {"", "empty file, not a QLX document"};
        return false;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) {
        fault = {"", "cannot open: " + LastSystemError()};
        return false;
    }
    FileStream stream(file.get());
    FileStreamWatch watch(stream);
    ReadRequest read = request;
    read.watch = &watch;
    return ReadDocument(plugin, stream.stream(), read, document, outcome, fault);
}

}  // namespace qlxdriver
