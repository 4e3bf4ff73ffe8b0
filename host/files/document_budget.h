// The host's budget against documents that declare far more work than their size: before a
// document is decoded, the pixels its images declare (every use of an image counts, also when
// several records share one chunk) and its layers are counted from its raw structure, and a
// document over either limit is refused with a message naming the limit and the option that
// raises it.
#ifndef QLX_HOST_FILES_DOCUMENT_BUDGET_H
#define QLX_HOST_FILES_DOCUMENT_BUDGET_H

#include <cstdint>
#include <string>

namespace qlxhost {

// 2^28 pixels: a 16384 x 16384 image, or a document of a few layers of 8000 x 8000, which reads in
// a few seconds; a document that declares more reads only when asked for with --max-pixels.
constexpr int64_t kDefaultMaxPixels = int64_t{1} << 28;
constexpr int64_t kDefaultMaxLayers = 10000;

struct DocumentBudget {
    int64_t maxPixels = kDefaultMaxPixels;
    int64_t maxLayers = kDefaultMaxLayers;
};

// What a document declares.
struct DeclaredWork {
    int64_t layers = 0;  // the records the file holds
    int64_t pixels = 0;  // of every layer image, mask and merged image, each time it is used
};

// Counts what the document at `path` declares, reading its header, directory and the heads of
// its images only. False when it is not a QLX document the host can read (the reader then says
// why).
bool MeasureDeclaredWork(const std::string& path, const DocumentBudget& budget, DeclaredWork& work);

// "" when `work` is within `budget`; else the refusal.
std::string BudgetRefusal(const DeclaredWork& work, const DocumentBudget& budget);

}  // namespace qlxhost

#endif  // QLX_HOST_FILES_DOCUMENT_BUDGET_H
