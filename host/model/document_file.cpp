#include "host/model/document_file.h"

namespace qlxhost {

bool ReadDocument(const Plugin& plugin, const std::string& path, const ReadRequest& request, Document& document,
                  ReadOutcome& outcome, Fault& fault) {
    qlxdriver::ReadRequest read;
    read.layers = request.layers;
    read.merged = request.merged;
    read.keepPixels = request.keepPixels;
    read.sink = request.sink;
    read.keepGoing = request.keepGoing;
    if (Progress* progress = request.progress; progress != nullptr) {
        progress->SetSubject(path);
        read.progress = [progress](const ProgressStep& step) { progress->Show(step); };
    }
    return qlxdriver::ReadDocumentFile(plugin, path, read, document, outcome, fault);
}

}  // namespace qlxhost
