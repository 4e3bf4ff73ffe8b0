// Reading documents through the image library: what each subimage describes, its pixels against
// the driver's own reading, text settings as attributes, the probe, and hostile files.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "driver/composite.h"
#include "imageio_test_support.h"

namespace qlximageiotest {
namespace {

using OIIO::ImageInput;
using OIIO::ImageSpec;

std::unique_ptr<ImageInput> OpenInput(const std::string& path) {
    auto in = ImageInput::open(path);
    EXPECT_NE(in, nullptr) << OIIO::geterror();
    return in;
}

std::vector<std::string> Channels(const qlxdriver::Raster& raster) {
    std::vector<std::string> names =
        raster.colourPlanes == 3 ? std::vector<std::string>{"R", "G", "B"} : std::vector<std::string>{"Y"};
    if (raster.alpha) names.push_back("A");
    return names;
}

TEST(ImageioRead, SubimagesDescribeTheMergedImageAndEveryLayerInPlace) {
    ScratchFolder folder;
    const std::string example = MakeExample(folder);
    const qlxdriver::Document want = ReadWithDriver(example);
    ASSERT_EQ(want.layers.size(), 4u);
    auto in = OpenInput(example);
    ASSERT_NE(in, nullptr);
    const ImageSpec merged = in->spec(0, 0);
    EXPECT_EQ(merged.width, 160);
    EXPECT_EQ(merged.height, 100);
    EXPECT_EQ(merged.channelnames, (std::vector<std::string>{"R", "G", "B"}));
    EXPECT_EQ(merged.format, OIIO::TypeDesc::UINT8);
    EXPECT_EQ(merged.get_int_attribute("qlx:mergedStored", -1), 1);
    EXPECT_EQ(merged.get_float_attribute("XResolution"), 144.0f);
    EXPECT_EQ(merged.get_string_attribute("ResolutionUnit"), "in");
    for (size_t i = 0; i < want.layers.size(); ++i) {
        const qlxdriver::Layer& layer = want.layers[i];
        SCOPED_TRACE("layer " + layer.name);
        ASSERT_TRUE(in->seek_subimage(static_cast<int>(i) + 1, 0));
        const ImageSpec& spec = in->spec();
        EXPECT_EQ(spec.get_string_attribute("oiio:subimagename"), layer.name);
        EXPECT_EQ(spec.x, layer.left);
        EXPECT_EQ(spec.y, layer.top);
        EXPECT_EQ(spec.width, layer.right - layer.left);
        EXPECT_EQ(spec.height, layer.bottom - layer.top);
        EXPECT_EQ(spec.full_x, 0);
        EXPECT_EQ(spec.full_y, 0);
        EXPECT_EQ(spec.full_width, 160);
        EXPECT_EQ(spec.full_height, 100);
        EXPECT_EQ(spec.channelnames, Channels(layer.pixels));
        EXPECT_EQ(spec.alpha_channel, 3);
        EXPECT_EQ(spec.get_int_attribute("qlx:opacity", -1), layer.opacity);
        EXPECT_EQ(spec.get_int_attribute("qlx:visible", -1), layer.visible ? 1 : 0);
        EXPECT_EQ(spec.get_int_attribute("qlx:textLayer", -1), 0);
    }
    EXPECT_FALSE(in->seek_subimage(5, 0));
    EXPECT_FALSE(in->seek_subimage(0, 1));  // no MIP levels
}

// Every subimage's samples against the driver's planes, the subimages asked for out of order (the
// reader holds one at a time and must read the right one again).
TEST(ImageioRead, SubimagePixelsAreTheDocumentsPlanes) {
    ScratchFolder folder;
    // Composed: the document keeps no merged image, or one the plug-in cannot use and hands the
    // last layer in place of; the reader composes the layers instead.
    const struct {
        std::string path;
        bool composed;
    } documents[] = {{MakeExample(folder), false},
                     {TestData("layers-rgb-lossless.qlx"), false},
                     {TestData("layers-grey-lossy-no-merged.qlx"), true},
                     {TestData("hostile/merged-image-is-a-layer-image.qlx"), true},
                     {TestData("deep-rgb16.qlx"), false}};
    for (const auto& [path, composed] : documents) {
        SCOPED_TRACE(path);
        const qlxdriver::Document want = ReadWithDriver(path);
        qlxdriver::Raster merged = want.merged;
        auto in = OpenInput(path);
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(in->spec(0, 0).get_int_attribute("qlx:mergedStored", -1), composed ? 0 : 1);
        EXPECT_EQ(in->spec(0, 0).width, want.width);
        if (composed) {
            std::string error;
            ASSERT_TRUE(qlxdriver::Composite(want, merged, error)) << error;
        }
        const int subimages = static_cast<int>(want.layers.size()) + 1;
        for (int pass = 0; pass < 2; ++pass) {
            for (int k = subimages - 1; k >= 0; --k) {
                SCOPED_TRACE("subimage " + std::to_string(k));
                const qlxdriver::Raster& pixels = k == 0 ? merged : want.layers[static_cast<size_t>(k) - 1].pixels;
                EXPECT_EQ(ReadSubimage(*in, k), Interleaved(pixels));
            }
        }
    }
}

TEST(ImageioRead, DepthAndModelOfEachKindOfDocument) {
    struct Case {
        const char* file;
        int subimages;
        std::vector<std::string> mergedChannels, layerChannels;
        OIIO::TypeDesc type;
        int mergedStored;
        float xResolution, yResolution;
    };
    const Case cases[] = {
        {"layers-rgb-lossless.qlx", 4, {"R", "G", "B"}, {"R", "G", "B", "A"}, OIIO::TypeDesc::UINT8, 1, 96, 96},
        {"layers-grey-lossy-no-merged.qlx", 3, {"Y"}, {"Y", "A"}, OIIO::TypeDesc::UINT8, 0, 72, 300},
        {"deep-rgb16.qlx", 1, {"R", "G", "B"}, {}, OIIO::TypeDesc::UINT16, 1, 200, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto in = OpenInput(TestData(c.file));
        ASSERT_NE(in, nullptr);
        const ImageSpec merged = in->spec(0, 0);
        EXPECT_EQ(merged.channelnames, c.mergedChannels);
        EXPECT_EQ(merged.format, c.type);
        EXPECT_EQ(merged.get_int_attribute("qlx:mergedStored", -1), c.mergedStored);
        EXPECT_EQ(merged.get_float_attribute("XResolution"), c.xResolution);
        EXPECT_EQ(merged.get_float_attribute("YResolution"), c.yResolution);
        EXPECT_EQ(merged.get_int_attribute("oiio:subimages"), c.subimages);
        int count = 1;
        while (in->seek_subimage(count, 0)) {
            EXPECT_EQ(in->spec().channelnames, c.layerChannels);
            EXPECT_EQ(in->spec().format, OIIO::TypeDesc::UINT8);
            ++count;
        }
        EXPECT_EQ(count, c.subimages);
    }
}

TEST(ImageioRead, TextLayerSettingsAreAttributes) {
    auto in = OpenInput(TestData("layers-rgb-lossless.qlx"));
    ASSERT_NE(in, nullptr);
    const ImageSpec text = in->spec(2, 0);
    EXPECT_EQ(text.get_string_attribute("oiio:subimagename"), "Łódź – 東京");
    EXPECT_EQ(text.get_int_attribute("qlx:textLayer"), 1);
    EXPECT_EQ(text.get_int_attribute("qlx:opacity"), 191);
    EXPECT_EQ(text.get_string_attribute("qlx:text:text"), "Hello, wörld");
    EXPECT_EQ(text.get_string_attribute("qlx:text:faceName"), "Courier New");
    const std::pair<const char*, int> integers[] = {
        {"height", -24}, {"escapement", 900}, {"weight", 400}, {"underline", 1}, {"charSet", 1},
        {"pitchAndFamily", 18}, {"modeCode", 7}, {"modeFlag", 1}, {"textParam1", 10}, {"textParam9", 90},
        {"extraParam2", 4}};
    for (const auto& [key, value] : integers) {
        EXPECT_EQ(text.get_int_attribute(std::string("qlx:text:") + key, -1000), value) << key;
    }
    double real = 0;
    ASSERT_TRUE(text.getattribute("qlx:text:realParam3", OIIO::TypeDesc::DOUBLE, &real));
    EXPECT_EQ(real, -3.5);
    ASSERT_TRUE(text.getattribute("qlx:text:wholeParam", OIIO::TypeDesc::DOUBLE, &real));
    EXPECT_EQ(real, 24);
    // A raster layer has no text settings; the flag of the third layer is set.
    EXPECT_EQ(in->spec(1, 0).find_attribute("qlx:text:text"), nullptr);
    EXPECT_EQ(in->spec(3, 0).get_int_attribute("qlx:flag115", -1), 1);
    EXPECT_EQ(in->spec(3, 0).get_int_attribute("qlx:visible", -1), 0);
}

// The probe looks at the signature and the version alone.
TEST(ImageioRead, ValidFileProbesTheSignature) {
    ScratchFolder folder;
    const std::string whole = FileText(TestData("layers-rgb-lossless.qlx"));
    const struct {
        const char* name;
        std::string bytes;
        bool valid;
    } cases[] = {
        {"whole.qlx", whole, true},
        {"signature-and-version.qlx", whole.substr(0, 8), true},
        {"signature-alone.qlx", whole.substr(0, 7), false},
        {"version-4.qlx", whole.substr(0, 4) + '\x04' + whole.substr(5), false},
        {"json.qlx", FileText(TestData("expected.json")), false},
    };
    auto probe = ImageInput::create("qlx");
    ASSERT_NE(probe, nullptr) << OIIO::geterror();
    for (const auto& c : cases) {
        std::ofstream(folder / c.name, std::ios::binary) << c.bytes;
        EXPECT_EQ(probe->valid_file(folder / c.name), c.valid) << c.name;
    }
    EXPECT_FALSE(probe->valid_file(folder / "missing.qlx"));
}

// Every hostile fixture opens and reads whole or fails with the driver's message, exactly when
// qlx check fails on it; nothing crashes.
TEST(ImageioRead, HostileFilesFailWithTheDriversMessage) {
    for (const auto& entry : std::filesystem::directory_iterator(TestData("hostile"))) {
        const std::string path = entry.path().string();
        SCOPED_TRACE(path);
        // qlx's document budget is the program's own policy, not the driver's: the reader is
        // judged against what qlx finds reading the document through, without it.
        const RunResult check =
            RunProgram({QLX_PROGRAM, "check", "--max-pixels", "4611686018427387904", "--max-layers", "2147483647", path});
        std::string error;
        auto in = ImageInput::open(path);
        if (in == nullptr) {
            error = OIIO::geterror();
        } else {
            for (int k = 0; in->seek_subimage(k, 0) && error.empty(); ++k) {
                std::vector<uint8_t> samples(in->spec().image_bytes());
                if (!in->read_image(k, 0, 0, in->spec().nchannels, in->spec().format, samples.data())) {
                    error = in->geterror();
                }
            }
        }
        EXPECT_EQ(error.empty(), check.status == 0) << "have \"" << error << "\", qlx check says " << check.err;
        if (!error.empty()) {
            // qlx check's message is "qlx: FILE: PLACE: CAUSE"; the reader's ends in the same cause.
            const std::string cause = check.err.substr(check.err.rfind(": ") + 2);
            EXPECT_NE(error.find(cause.substr(0, cause.find('\n'))), std::string::npos)
                << "have \"" << error << "\", want the cause of \"" << check.err << "\"";
        }
    }
}

// A document without a merged image whose size the host cannot hold composed is refused on
// opening, before a caller sizes a buffer for subimage 0.
TEST(ImageioRead, AMergedImageTooLargeToComposeIsRefusedOnOpening) {
    ScratchFolder folder;
    std::string bytes = FileText(TestData("layers-grey-lossy-no-merged.qlx"));
    const char huge[8] = {'\xff', '\xff', 0, 0, '\xff', '\xff', 0, 0};  // 65535 x 65535 at offsets 8 and 12
    bytes.replace(8, 8, huge, 8);
    const std::string path = folder / "huge.qlx";
    std::ofstream(path, std::ios::binary) << bytes;
    EXPECT_EQ(RunProgram({QLX_PROGRAM, "check", path}).status, 0);  // the layers themselves are sound
    EXPECT_EQ(ImageInput::open(path), nullptr);
    EXPECT_NE(OIIO::geterror().find("an image of 65535 x 65535 pixels does not fit the host's limit"),
              std::string::npos);
}

}  // namespace
}  // namespace qlximageiotest
