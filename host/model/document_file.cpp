#include "host/model/document_file.h"

#include <cstdio>
#include <memory>

#include "host/files/file_stream.h"
#include "host/files/file_system.h"

namespace qlxhost {

bool ReadDocument(const qlxdriver::Plugin& plugin, const std::string& path, const ReadRequest& request,
                  Document& document, ReadOutcome& outcome, Fault& fault) {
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
    qlxdriver::ReadRequest read;
    read.layers = request.layers;
    read.merged = request.merged;
    read.keepPixels = request.keepPixels;
    read.watch = &watch;
    if (Progress* progress = request.progress; progress != nullptr) {
        progress->SetSubject(path);
        read.progress = [progress](const std::string& line) { progress->Show(line); };
    }
    return qlxdriver::ReadDocument(plugin, stream.stream(), read, document, outcome, fault);
}

}  // namespace qlxhost
