#include "driver/files/document_file.h"

#include <cstdio>
#include <functional>
#include <memory>

#include "driver/files/file_stream.h"
#include "driver/files/file_system.h"

namespace qlxdriver {

namespace {

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

// The document file at `path`, open for reading; null with the cause in `fault` when it is
// missing, a folder, empty or cannot be opened.
File OpenDocumentFile(const std::string& path, Fault& fault) {
    File none(nullptr, std::fclose);
    const PathKind kind = KindOfPath(path);
    if (kind == PathKind::Missing) {
        fault = {"", "cannot open: " + LastSystemError()};
        return none;
    }
    if (kind == PathKind::Folder) {
        fault = {"", "is a folder, not a QLX document"};
        return none;
    }
    if (SizeOfFile(path) == 0) {
        fault = {"", "empty file, not a QLX document"};
        return none;
    }
    File file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) fault = {"", "cannot open: " + LastSystemError()};
    return file;
}

// Runs `read` over a stream on the document file at `path`, with the file's record of faults.
bool ReadOnFile(const std::string& path, Fault& fault,
                const std::function<bool(HostStream*, StreamWatch*)>& read) {
    File file = OpenDocumentFile(path, fault);
    if (!file) return false;
    FileStream stream(file.get());
    FileStreamWatch watch(stream);
    return read(stream.stream(), &watch);
}

}  // namespace

bool ReadDocumentFile(const Plugin& plugin, const std::string& path, const ReadRequest& request, Document& document,
                      ReadOutcome& outcome, Fault& fault) {
    document = Document{};
    outcome = ReadOutcome{};
    return ReadOnFile(path, fault, [&](HostStream* stream, StreamWatch* watch) {
        ReadRequest read = request;
        read.watch = watch;
        return ReadDocument(plugin, stream, read, document, outcome, fault);
    });
}

bool ReadFileSession(const Plugin& plugin, const std::string& path, ReadVisitor& visitor, const ReadOptions& options,
                     Fault& fault) {
    return ReadOnFile(path, fault, [&](HostStream* stream, StreamWatch* watch) {
        ReadOptions read = options;
        read.watch = watch;
        return ReadSession(plugin, stream, visitor, read, fault);
    });
}

}  // namespace qlxdriver
