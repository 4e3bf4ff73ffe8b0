// Writes the seed corpus of the fuzz targets: make_corpus DIR fills DIR/read_document,
// DIR/write_session and DIR/codec_decode. Every document is saved by the project's own writer
// through the session table, from the same plans the write_session target decodes; every codec
// seed is an image the codec library made. Each seed is checked before it is written: a plan
// must decode from its input unchanged, and a document must read back as planned.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fileio/zelFileIOControl.h"
#include "tests/support/document_builder.h"
#include "tests/support/read_all.h"
#include "tests/support/read_back.h"
#include "tests/support/session_plan.h"

namespace {

using qlxfuzz::LayerPlan;
using qlxfuzz::SessionPlan;
using qlxfuzz::Units;

qlxfuzz::TextPlan Text(const std::u16string& face, const std::u16string& text, bool withText) {
    TextLayerInfo info{};
    info.font.height = -24;
    info.font.weight = 700;
    info.font.italic = 1;
    info.font.charSet = 1;
    for (size_t i = 0; i < face.size() && i < 31; ++i) info.font.faceName[i] = face[i];
    info.textParam1 = 3;
    info.wholeParam = 12.75;
    info.modeCode = 5;
    info.modeFlag = 1;
    info.textParam9 = -9;
    info.extraParam2 = 77;
    info.realParam[0] = 0.5;
    info.realParam[5] = -1e300;
    qlxfuzz::TextPlan plan;
    plan.present = true;
    std::memcpy(plan.record.data(), &info, sizeof info);
    plan.withText = withText;
    plan.units = Units(text);
    return plan;
}

// Pixels of every kind, by seed.
LayerPlan Layer(int32_t left, int32_t top, int32_t width, int32_t height, bool alpha, uint32_t seed) {
    return qlxfuzz::MakeLayerPlan(left, top, width, height, alpha,
                                  {static_cast<int32_t>(seed % 3), static_cast<int32_t>(seed)});
}

SessionPlan Document(int32_t depth, int32_t quality, int32_t width, int32_t height) {
    SessionPlan plan;
    plan.depth = depth;
    plan.lossless = quality == 100;
    plan.quality = quality;
    plan.width = width;
    plan.height = height;
    plan.pixels = {qlxfuzz::kPixelsRamp, depth * 17};
    return plan;
}

struct Seed {
    const char* name;
    SessionPlan plan;
};

// Every depth, both qualities, text layers with and without text, names of every kind, masks
// made and given, rows in several sizes and both directions, and a few saves a host gets wrong.
std::vector<Seed> Seeds() {
    std::vector<Seed> seeds;
    {
        SessionPlan p = Document(0, 100, 16, 12);
        LayerPlan a = Layer(0, 0, 16, 12, false, 1);
        a.name = Units(u"Background");
        LayerPlan b = Layer(3, 2, 9, 7, true, 2);
        b.name = Units(u"Grau");
        b.opacity = 128;
        b.rowsPerCall = 3;
        p.layers = {a, b};
        seeds.push_back({"grey8-lossless-2-layers", p});
    }
    {
        SessionPlan p = Document(1, 90, 16, 12);
        LayerPlan text = Layer(1, 1, 12, 6, true, 3);
        text.name = Units(u"Title");
        text.text = Text(u"Serif", u"Hello, layers", true);
        LayerPlan plain = Layer(0, 0, 16, 12, false, 4);
        plain.name = Units(u"H\u00fcgel \U0001F600");
        plain.flag = 1;
        plain.visible = 0;
        LayerPlan edge = Layer(-3, 8, 10, 7, true, 5);
        edge.opacity = 0;
        edge.rowsPerCall = 64;
        p.layers = {text, plain, edge};
        p.dpiX = 72;
        p.dpiY = 300;
        seeds.push_back({"rgb8-lossy-3-layers-text", p});
    }
    {
        SessionPlan p = Document(1, 100, 20, 9);
        LayerPlan a = Layer(2, 1, 14, 6, true, 6);
        a.bottomUp = true;
        a.rowsPerCall = 4;
        a.text = Text(u"", u"", false);
        a.name = std::vector<uint16_t>(300 / 3, 0x4E2D);  // 300 UTF-8 bytes: stored cut
        p.layers = {a};
        p.bottomUp = true;
        p.rowsPerCall = 2;
        seeds.push_back({"rgb8-lossless-bottom-up-long-name", p});
    }
    {
        SessionPlan p = Document(0, -1, 11, 5);
        p.rowsPerCall = 5;
        seeds.push_back({"grey8-default-quality-no-layers", p});
    }
    {
        SessionPlan p = Document(1, 100, 8, 8);
        for (uint32_t i = 0; i < 4; ++i) {
            LayerPlan l = Layer(static_cast<int32_t>(i), static_cast<int32_t>(2 * i), 5, 3, i % 2 == 0, 10 + i);
            l.name = {static_cast<uint16_t>('A' + i), 0xD800};  // a lone surrogate: no UTF-8 form
            l.flag = static_cast<int32_t>(i % 3);
            l.text = Text(u"Mono", u"x", i == 3);
            p.layers.push_back(l);
        }
        p.layers[0].name = Units(u"first");
        seeds.push_back({"rgb8-lossless-4-layers-odd-names", p});
    }
    seeds.push_back({"grey16-lossless", Document(2, 100, 13, 7)});
    seeds.push_back({"grey16-lossy", Document(2, 75, 16, 12)});
    seeds.push_back({"rgb16-lossless", Document(3, 100, 12, 9)});
    {
        SessionPlan p = Document(3, 50, 16, 16);
        p.bottomUp = true;
        p.rowsPerCall = 7;
        seeds.push_back({"rgb16-lossy-bottom-up", p});
    }
    {
        SessionPlan p = Document(0, 100, 1, 1);
        p.layers = {Layer(0, 0, 1, 1, true, 7)};
        seeds.push_back({"grey8-one-pixel", p});
    }
    {
        SessionPlan p = Document(1, 101, 48, 48);
        p.pixels = {qlxfuzz::kPixelsNoise, 9};
        p.layers = {Layer(0, 0, 40, 40, true, 8)};
        seeds.push_back({"rgb8-quality-101-largest", p});
    }
    return seeds;
}

// Sessions a host gets wrong, and a device that fills up: seeds of write_session only, since
// what they leave need not read back.
std::vector<Seed> Mishandled() {
    std::vector<Seed> seeds;
    SessionPlan base = Document(1, 100, 12, 8);
    base.layers = {Layer(0, 0, 6, 4, true, 1), Layer(4, 4, 8, 4, false, 2)};
    base.layers[1].text = Text(u"Sans", u"ok", true);
    const struct {
        const char* name;
        int32_t layer;  // -1: before the merged image
        int32_t misuse;
    } misuses[] = {
        {"misuse-end-page-after-last-layer", -1, qlxfuzz::kMisuseEndPage},
        {"misuse-start-write-image-first", 0, qlxfuzz::kMisuseStartWriteImage},
        {"misuse-start-write-page-twice", 1, qlxfuzz::kMisuseStartWritePage},
        {"misuse-rows-between-layers", 1, qlxfuzz::kMisuseWriteRows},
        {"misuse-read-calls", -1, qlxfuzz::kMisuseStartReadPage},
        {"misuse-start-write-again", 0, qlxfuzz::kMisuseStartWrite},
    };
    for (const auto& m : misuses) {
        SessionPlan p = base;
        if (m.layer < 0) p.misuse = m.misuse;
        else p.layers[static_cast<size_t>(m.layer)].misuse = m.misuse;
        seeds.push_back({m.name, p});
    }
    for (int32_t capacity : {0, 100, 400, 1500}) {
        SessionPlan p = base;
        p.capacity = capacity;
        seeds.push_back({capacity == 0 ? "device-full-at-0" : capacity == 100 ? "device-full-at-100"
                         : capacity == 400 ? "device-full-at-400" : "device-full-at-1500",
                         p});
    }
    return seeds;
}

bool WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// A codec image of `pixels` made by the codec library: the input of codec_decode, behind the byte
// that picks the format and the rows per call.
// `bandRows` rows to a band of a lossless image, 0 for the codec's choice: a small image of many
// bands leads the target through the band reader's index.
std::vector<uint8_t> CodecSeed(int32_t format, int32_t channels, int32_t width, int32_t height, uint8_t choice,
                               const qlxfuzz::PixelPlan& pixels, int32_t bandRows) {
    // Pixels interleaved as the codec takes them: one plane's samples per byte of a pixel.
    qlxtest::Pixels image{width, height, channels, std::vector<uint8_t>(static_cast<size_t>(width) * height * channels)};
    for (int32_t c = 0; c < channels; ++c) {
        std::vector<uint8_t> plane = qlxfuzz::MakePlane(pixels, c, width, height, 1);
        for (size_t i = 0; i < plane.size(); ++i) image.bytes[i * channels + c] = plane[i];
    }
    std::vector<uint8_t> seed = {choice};
    zelIOTestSetBandRows(bandRows);
    std::vector<uint8_t> file = qlxtest::EncodeImage(image, format);
    zelIOTestSetBandRows(0);
    seed.resize(1 + file.size());
    std::copy(file.begin(), file.end(), seed.begin() + 1);
    return seed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus DIR\n");
        return 2;
    }
    std::filesystem::path root(argv[1]);
    for (const char* target : {"read_document", "write_session", "codec_decode"})
        std::filesystem::create_directories(root / target);
    int failures = 0;
    auto fail = [&](const std::string& what) {
        std::fprintf(stderr, "make_corpus: %s\n", what.c_str());
        ++failures;
    };

    std::vector<Seed> documents = Seeds();
    std::vector<Seed> mishandled = Mishandled();
    for (const std::vector<Seed>* list : {&documents, &mishandled}) {
        for (const Seed& seed : *list) {
            std::vector<uint8_t> input = qlxfuzz::EncodePlan(seed.plan);
            if (qlxfuzz::EncodePlan(qlxfuzz::DecodePlan(input.data(), input.size())) != input)
                fail(std::string(seed.name) + ": the plan does not decode from its input unchanged");
            if (!WriteFile(root / "write_session" / seed.name, input)) fail(std::string(seed.name) + ": not written");
        }
    }
    static const int32_t kChunks[] = {1, 4};
    for (const Seed& seed : documents) {
        qlxfuzz::WrittenDocument written = qlxfuzz::WritePlan(seed.plan);
        qlxfuzz::DocumentRead read;
        bool complete = qlxfuzz::ReadWholeDocument(written.bytes.data(), written.bytes.size(), kChunks, 2, &read);
        std::string difference = qlxfuzz::ReadBackDifference(seed.plan, read);
        if (!written.clean || !complete || !difference.empty())
            fail(std::string(seed.name) + ": does not read back as planned: " + difference);
        if (!WriteFile(root / "read_document" / (std::string(seed.name) + ".qlx"), written.bytes))
            fail(std::string(seed.name) + ": not written");
    }

    const struct {
        const char* name;
        int32_t format;
        int32_t channels;
        int32_t width;
        int32_t height;
        uint8_t choice;  // bit 0 lossy, bits 1-2 rows per call, bit 3 bottom up: see the target
        qlxfuzz::PixelPlan pixels;
        int32_t bandRows;
    } images[] = {
        {"png-grey-16x12", kCodecFormatLossless, 1, 16, 12, 0x00, {qlxfuzz::kPixelsRamp, 1}, 0},
        {"png-grey-1x1", kCodecFormatLossless, 1, 1, 1, 0x02, {qlxfuzz::kPixelsFlat, 200}, 0},
        {"png-colour-16x12", kCodecFormatLossless, 3, 16, 12, 0x04, {qlxfuzz::kPixelsNoise, 2}, 0},
        {"png-colour-33x3-bottom-up", kCodecFormatLossless, 3, 33, 3, 0x0E, {qlxfuzz::kPixelsRamp, 3}, 0},
        {"png-colour-20x18-bands-of-4", kCodecFormatLossless, 3, 20, 18, 0x04, {qlxfuzz::kPixelsNoise, 8}, 4},
        {"png-grey-24x7-bands-of-2", kCodecFormatLossless, 1, 24, 7, 0x0A, {qlxfuzz::kPixelsRamp, 9}, 2},
        {"jpeg-grey-16x12", kCodecFormatLossy, 1, 16, 12, 0x01, {qlxfuzz::kPixelsRamp, 4}, 0},
        {"jpeg-grey-17x9-bottom-up", kCodecFormatLossy, 1, 17, 9, 0x0B, {qlxfuzz::kPixelsNoise, 5}, 0},
        {"jpeg-colour-16x16", kCodecFormatLossy, 3, 16, 16, 0x03, {qlxfuzz::kPixelsRamp, 6}, 0},
        {"jpeg-colour-21x5", kCodecFormatLossy, 3, 21, 5, 0x07, {qlxfuzz::kPixelsNoise, 7}, 0},
    };
    for (const auto& image : images) {
        std::vector<uint8_t> seed = CodecSeed(image.format, image.channels, image.width, image.height, image.choice,
                                              image.pixels, image.bandRows);
        if (!WriteFile(root / "codec_decode" / image.name, seed)) fail(std::string(image.name) + ": not written");
    }
    return failures == 0 ? 0 : 1;
}
