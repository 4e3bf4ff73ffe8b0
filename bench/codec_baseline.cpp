// The first baseline: the codec library alone, over one in-memory stream per image.
#include "bench/baselines.h"
#include "platform/fileio/zelFileIO.h"
#include "tests/support/document_builder.h"

namespace qlxbench {

DecodeTargets DecodeTargetsFor(const Document& document) {
    DecodeTargets targets;
    for (const CodecImage& image : document.images) {
        // Each buffer grows to the largest image of its kind: pixels of 100, 400 and 300 bytes
        // leave it at 400. The assign writes every byte, so the pages are in place before a decode
        // is timed.
        std::vector<uint8_t>& target = image.channels == 1 ? targets.grey : targets.colour;
        if (target.size() < image.pixels.size()) target.assign(image.pixels.size(), 0);
    }
    return targets;
}

Rows RowsOf(const CodecImage& image, int32_t quality, uint8_t* base) {
    if (!BottomRowFirst(image, quality)) return {base, image.rowBytes()};
    // A mask 4 wide and 3 high has rowBytes 4, so the first row handed over starts at base + 8 and
    // the next ones at base + 4 and base.
    return {base + static_cast<size_t>(image.height - 1) * image.rowBytes(), -image.rowBytes()};
}

std::string CheckDecoded(const CodecImage& image, int32_t quality, const uint8_t* decoded, size_t index) {
    if (!CodedLossless(image, quality)) return "";
    // Pixels can be compared in place even for a bottom-first mask: RowsOf turns the rows round
    // both when coding and when decoding, so the target ends up top row first.
    return FirstDifference(decoded, image.pixels.data(), image.pixels.size(), "image " + std::to_string(index));
}

namespace {

std::string SaveImage(const CodecImage& image, int32_t quality, qlxtest::MemoryStream& out) {
    out.data.clear();
    out.position = 0;
    bool lossless = CodedLossless(image, quality);
    LosslessOptions losslessOptions = {0, 8 * image.channels, 1};
    LossyOptions lossyOptions = {0, quality};
    // Both option structs live to the end of the function, so the pointer placed in params holds
    // until the image is closed.
    EncodeParams params = qlxtest::CodecParams(lossless ? kCodecFormatLossless : kCodecFormatLossy, image.channels,
                                               image.width, image.height,
                                               lossless ? static_cast<const void*>(&losslessOptions) : &lossyOptions);

    int32_t scratch = 0;
    ZelIOImage* coded = zelIOCreateImage(0, out.stream(), &params, &scratch, 0);
    if (coded == nullptr) return "zelIOCreateImage gave no image";
    // The codec only reads the rows it is handed.
    Rows rows = RowsOf(image, quality, const_cast<uint8_t*>(image.pixels.data()));
    uint8_t* planes[1] = {rows.first};
    bool taken = zelIOStartWriteImage(coded) == 0 && zelIOWriteRows(coded, image.height, planes, rows.distance) == image.height;
    // The close runs even when starting or writing failed, and its own result counts too: a file
    // is whole only if start, rows and close all succeed.
    bool complete = zelIOCloseImage(coded) == 0;
    return taken && complete ? "" : "the codec library did not write the image whole";
}

std::string OpenImage(qlxtest::MemoryStream& in, const CodecImage& image, int32_t quality, uint8_t* target) {
    in.position = 0;
    ImageInfo info{};
    info.structSize = kImageInfoSize;
    // The format comes from the same rule SaveImage used, so the quality must be the one the file
    // was saved with.
    int32_t format = CodedLossless(image, quality) ? kCodecFormatLossless : kCodecFormatLossy;
    ZelIOImage* coded = zelIOOpenImage(0, in.stream(), &info, format, 0);
    if (coded == nullptr) return "zelIOOpenImage gave no image";
    PageInfo page{};
    page.structSize = kPageInfoSize;
    Rows rows = RowsOf(image, quality, target);
    uint8_t* planes[1] = {rows.first};
    bool read = zelIOStartReadImage(coded, &page) == 0 && zelIOReadRows(coded, image.height, planes, rows.distance) == image.height;
    zelIOCloseImage(coded);
    return read ? "" : "the codec library did not read the image whole";
}

}  // namespace

std::string CodecSave(const Document& document, int32_t quality, CodecFiles& files) {
    while (files.size() < document.images.size()) files.push_back(std::make_unique<qlxtest::MemoryStream>());
    for (size_t i = 0; i < document.images.size(); ++i) {
        std::string why = SaveImage(document.images[i], quality, *files[i]);
        if (!why.empty()) return why;
    }
    return "";
}

std::string SameFiles(const CodecFiles& codec, const DirectFiles& direct) {
    // Only images present in both lists are compared, so the caller must first save the same
    // document on both sides.
    for (size_t i = 0; i < codec.size() && i < direct.size(); ++i) {
        if (codec[i]->data != direct[i])
            return "image " + std::to_string(i) + " has " + std::to_string(direct[i].size()) +
                   " bytes, the codec library's " + std::to_string(codec[i]->data.size()) +
                   ": the library codes otherwise than direct_baseline.cpp (another backend, or new settings)";
    }
    return "";
}

std::string CodecOpen(CodecFiles& files, const Document& document, int32_t quality, DecodeTargets& targets,
                      bool verify) {
    for (size_t i = 0; i < document.images.size(); ++i) {
        const CodecImage& image = document.images[i];
        std::string why = OpenImage(*files[i], image, quality, targets.For(image));
        // The check has to follow its decode at once, because the next image of the same kind
        // overwrites the shared target.
        if (why.empty() && verify) why = CheckDecoded(image, quality, targets.For(image), i);
        if (!why.empty()) return why;
    }
    return "";
}

}  // namespace qlxbench
