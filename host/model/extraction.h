// Extracting a document into a folder: every layer and the merged image become PNG files as
// their rows come from the plug-in, so that no whole image is ever held, and a document whose
// images are partly damaged still gives the intact ones.
#ifndef QLX_HOST_MODEL_EXTRACTION_H
#define QLX_HOST_MODEL_EXTRACTION_H

#include <string>
#include <vector>

#include "host/files/document_budget.h"
#include "host/files/png_io.h"
#include "host/files/progress.h"
#include "host/model/document.h"

namespace qlxhost {

constexpr char kMergedImageName[] = "merged.png";
constexpr char kManifestName[] = "manifest.json";

struct ExtractRequest {
    PngCompression compression = PngCompression::Fast;
    Progress* progress = nullptr;
    DocumentBudget budget;
};

struct Extraction {
    // The description and the layers whose images were written, each with its file in `image`
    // (no pixels); mergedImage names the merged image's file when it was written.
    Document document;
    // The places of the images that could not be read ("layer 2 \"Sun\"", "merged image").
    std::vector<std::string> failed;
    // Why a file could not be written ("" when all were): then nothing of the extraction counts.
    std::string writeError;
    // The document could be described, so the images that were written are worth keeping.
    bool described = false;
    std::vector<std::string> notes;  // what the host mended of what the plug-in reported
};

// Reads the document at `path` and writes its images into `folder` (which exists). True when
// everything was read and written; else false with the first fault in `fault`, and `extraction`
// says what was written all the same.
bool ExtractDocument(const Plugin& plugin, const std::string& path, const std::string& folder,
                     const ExtractRequest& request, Extraction& extraction, Fault& fault);

}  // namespace qlxhost

#endif  // QLX_HOST_MODEL_EXTRACTION_H
