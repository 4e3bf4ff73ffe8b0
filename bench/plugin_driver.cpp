#include "bench/plugin_driver.h"

#include "plug/exports.h"

namespace qlxbench {
namespace {

const PlugTable& Table(PlugStruct* session) { return *reinterpret_cast<const PlugTable*>(session); }

std::string Failed(PlugStruct* session, const char* operation) {
    return std::string(operation) + " failed with " + std::to_string(Table(session).GetPlugError(session));
}

PageInfo LayerPage(const HostImage& layer, int32_t channels, int32_t index) {
    PageInfo page{};
    page.structSize = kPageInfoSize;
    page.pageKind = kPageKindRaster;
    page.channelCount = channels + 1;
    page.hasAlpha = 1;
    page.right = layer.width;
    page.bottom = layer.height;
    page.visible = 1;
    page.opacity = 255;
    const char16_t prefix[] = u"Layer ";
    int32_t n = 0;
    for (; prefix[n] != 0; ++n) page.name[n] = prefix[n];
    page.name[n] = static_cast<uint16_t>(u'1' + index);
    return page;
}

std::string WriteRows(PlugStruct* session, const HostImage& image, const char* what) {
    if (Table(session).WriteRows(session, image.height, image.pointers.data(), image.rowDistance()) != image.height)
        return Failed(session, what);
    return "";
}

std::string WriteDocument(PlugStruct* session, const Document& document, int32_t quality) {
    const PlugTable& table = Table(session);
    const Shape& shape = document.shape;
    int32_t channels = ChannelsOf(shape.depth);
    SaveOptions options = {0, quality};
    SaveInfo save{};
    save.pageCount = shape.layers;
    save.colorModel = channels == 1 ? kColorModelGrey : kColorModelRgb;
    save.bitsPerChannel = 8 * BytesPerSample(shape.depth);
    save.width = save.height = shape.side;
    save.channelCount = channels;
    StoreAddress(save.saveOptions, &options);
    RowFormat format{};
    if (table.StartWrite(session, &save, &format) == 0) return Failed(session, "StartWrite");

    for (int32_t i = 0; i < shape.layers; ++i) {
        const HostImage& layer = document.layers[i];
        PageInfo page = LayerPage(layer, channels, i);
        if (table.SetPageInfo(session, &page, &format) == 0) return Failed(session, "SetPageInfo");
        if (table.StartWritePage(session) == 0) return Failed(session, "StartWritePage");
        std::string why = WriteRows(session, layer, "WriteRows of a layer");
        if (!why.empty()) return why;
        // The last layer is finished by StartWriteImage.
        if (i + 1 < shape.layers && table.EndPage(session) == 0) return Failed(session, "EndPage");
    }
    if (table.StartWriteImage(session) == 0) return Failed(session, "StartWriteImage");
    return WriteRows(session, document.merged, "WriteRows of the merged image");
}

// Reads the rows of the image just started into `planes`.
std::string ReadRows(PlugStruct* session, const PageInfo& page, HostImage& planes, const char* what) {
    int32_t width = page.right - page.left;
    int32_t height = page.bottom - page.top;
    if (width != planes.width || height != planes.height)
        return std::string(what) + " is " + std::to_string(width) + "x" + std::to_string(height) + ", want " +
               std::to_string(planes.width) + "x" + std::to_string(planes.height);
    if (Table(session).ReadRows(session, height, planes.pointers.data(), planes.rowDistance()) != height)
        return Failed(session, what);
    return "";
}

// "" when planes [first, last) of `have` hold the pixels of `want`.
std::string ComparePlanes(const HostImage& have, const HostImage& want, size_t first, size_t last,
                          const std::string& what) {
    for (size_t p = first; p < last; ++p) {
        std::string why = FirstDifference(have.planes[p].data(), want.planes[p].data(), want.planes[p].size(),
                                          what + " plane " + std::to_string(p));
        if (!why.empty()) return why;
    }
    return "";
}

std::string ReadDocument(PlugStruct* session, HostImage& planes, const Document* expect, bool lossless) {
    const PlugTable& table = Table(session);
    ImageInfo info{};
    info.structSize = kImageInfoSize;
    if (table.ReadImageInfo(session, &info) == 0) return Failed(session, "ReadImageInfo");
    if (expect != nullptr && info.pageCount != expect->shape.layers)
        return "ReadImageInfo gave " + std::to_string(info.pageCount) + " layers, want " +
               std::to_string(expect->shape.layers);

    for (int32_t i = 0; i < info.pageCount; ++i) {
        PageInfo page{};
        page.structSize = kPageInfoSize;
        if (table.StartReadPage(session, &page) == 0) return Failed(session, "StartReadPage");
        std::string why = ReadRows(session, page, planes, "ReadRows of a layer");
        if (why.empty() && expect != nullptr) {
            const HostImage& want = expect->layers[i];
            size_t alpha = want.planes.size() - 1;
            why = ComparePlanes(planes, want, lossless ? 0 : alpha, alpha + 1, "layer " + std::to_string(i));
        }
        if (!why.empty()) return why;
        // After the last layer EndPage has no record to move to: its 0 is the normal end.
        if (table.EndPage(session) == 0 && i + 1 < info.pageCount) return Failed(session, "EndPage");
    }

    PageInfo page{};
    page.structSize = kPageInfoSize;
    if (table.StartReadImage(session, &page) == 0) return Failed(session, "StartReadImage");
    std::string why = ReadRows(session, page, planes, "ReadRows of the merged image");
    if (why.empty() && expect != nullptr && lossless)
        why = ComparePlanes(planes, expect->merged, 0, expect->merged.planes.size(), "merged image");
    return why;
}

}  // namespace

std::string PluginSave(const Document& document, int32_t quality, qlxtest::MemoryStream& out) {
    out.data.clear();
    out.position = 0;
    PlugStruct* session = GetPlugStruct(out.stream(), 1, kQlxFormatId);
    if (session == nullptr) return "GetPlugStruct gave no writing session";
    std::string why = WriteDocument(session, document, quality);
    // Finishes the merged image and writes the final header and directory.
    Table(session).ClosePlug(session);
    return why;
}

std::string PluginOpen(qlxtest::MemoryStream& in, HostImage& planes, const Document* expect, bool lossless) {
    in.position = 0;
    PlugStruct* session = GetPlugStruct(in.stream(), 0, kQlxFormatId);
    if (session == nullptr) return "GetPlugStruct gave no reading session";
    std::string why = ReadDocument(session, planes, expect, lossless);
    Table(session).ClosePlug(session);
    return why;
}

}  // namespace qlxbench
