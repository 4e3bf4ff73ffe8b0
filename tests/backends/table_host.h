// A host that knows the plug-in by its ABI alone: it saves documents and reads them back through
// the session table, reaching the plug-in through the GetPlugStruct it is handed (linked, or
// found with GetProcAddress). The cross-backend test and the Windows host test share it.
#ifndef QLX_TESTS_BACKENDS_TABLE_HOST_H
#define QLX_TESTS_BACKENDS_TABLE_HOST_H

#include <cstdint>
#include <string>
#include <vector>

#include "abi/abi.h"

namespace tablehost {

// One image as the host holds it: planes of width x height samples, rows packed, 16-bit samples
// low byte first.
struct Image {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t sampleBytes = 1;
    std::vector<std::vector<uint8_t>> planes;
};

struct Layer {
    Image image;  // the colour planes, then alpha when `alpha`
    bool alpha = false;
    int32_t opacity = 255;
    std::u16string name;
};

struct Document {
    std::string name;  // for messages and file names
    int32_t channels = 3;
    int32_t bitsPerChannel = 8;
    int32_t width = 0;
    int32_t height = 0;
    int32_t quality = 100;  // 100 codes losslessly
    std::vector<Layer> layers;
    Image merged;
};

// Small documents of both colour models and depths, lossless and lossy, with layers that have
// alpha and layers that have none.
std::vector<Document> SampleDocuments();

// Saves `doc` through the table onto `bytes`; "" when every call succeeded, else the first that
// failed.
std::string Save(GetPlugStructFunction open, const Document& doc, std::vector<uint8_t>* bytes);
// Reads a document back into `doc`; "" when every call succeeded, else the first that failed.
std::string Load(GetPlugStructFunction open, const std::vector<uint8_t>& bytes, Document* doc);
// "" when `have` holds what `want` saved: every sample exactly when lossless; within a mean error
// of 3 levels a colour plane when lossy, alpha still exactly. Else the first difference.
std::string Compare(const Document& have, const Document& want);

}  // namespace tablehost

#endif  // QLX_TESTS_BACKENDS_TABLE_HOST_H
