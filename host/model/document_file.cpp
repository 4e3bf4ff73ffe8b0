/*
 * Measures the work a file declares, refuses it when over budget, and otherwise has the driver
 * read it. The host's request is copied field by field into the driver's, and the progress
 * callback passes steps on while it remembers the current phase.
 */
#include "host/model/document_file.h"

#include <new>

namespace qlxhost {

namespace {

bool WithinBudget(const std::string& path, const DocumentBudget& budget, Fault& fault) {
    DeclaredWork work;
    // A file the host cannot measure is left to the reader, which names its fault.
    if (!MeasureDeclaredWork(path, budget, work)) return true;
    const std::string refusal = BudgetRefusal(work, budget);
    if (refusal.empty()) return true;
    fault = {"", refusal};
    return false;
}

}  // namespace

bool ReadDocument(const Plugin& plugin, const std::string& path, const ReadRequest& request, Document& document,
                  ReadOutcome& outcome, Fault& fault) {
    if (!WithinBudget(path, request.budget, fault)) return false;
    qlxdriver::ReadRequest read;
    read.layers = request.layers;
    read.merged = request.merged;
    read.keepPixels = request.keepPixels;
    read.sink = request.sink;
    read.keepGoing = request.keepGoing;
    // The phase of the read, for a failed allocation's message.
    std::string phase = "reading its description";
    Progress* progress = request.progress;
    if (progress != nullptr) progress->SetSubject(path);
    read.progress = [progress, &phase](const ProgressStep& step) {
        // Tracked even without a Progress, since the catch below needs it; comparing first spares
        // a string copy at each step.
        if (step.phase != phase) phase = step.phase;
        if (progress != nullptr) progress->Show(step);
    };
    try {
        return qlxdriver::ReadDocumentFile(plugin, path, read, document, outcome, fault);
    } catch (const std::bad_alloc&) {
        fault = {"", "out of memory while " + phase};
        // The caller gets an empty document, not one half filled when memory ran out.
        document = Document{};
        return false;
    }
}

}  // namespace qlxhost
