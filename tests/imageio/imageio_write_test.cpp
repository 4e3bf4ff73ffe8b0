// Saving through the image library: the document the subimages make (layers with their places
// and attributes, a one-layer document, a 16-bit one), the coding asked for, and refusals that
// leave no file.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <cstdlib>
#include <memory>

#include "imageio_test_support.h"

namespace qlximageiotest {
namespace {

using OIIO::ImageOutput;
using OIIO::ImageSpec;
using OIIO::TypeDesc;

// Samples that differ per channel, row and column.
std::vector<uint8_t> Pattern(const ImageSpec& spec, int seed) {
    // The buffer is sized in bytes but filled by sample, so the count is divided by the sample
    // size: a 16x8 one-channel 16-bit image has 256 bytes and 128 samples.
    std::vector<uint8_t> samples(spec.image_bytes());
    const size_t count = samples.size() / spec.format.size();
    for (size_t i = 0; i < count; ++i) {
        // The last term is the pixel's index. With seed 1 and three channels, samples 0 to 3 are
        // 31, 38, 45 and 53: steps of 7 within a pixel and 8 into the next. The seed keeps
        // subimages apart, so mixed-up ones don't compare equal.
        const unsigned value = static_cast<unsigned>(i * 7 + static_cast<size_t>(seed) * 31 + i / spec.nchannels);
        if (spec.format == TypeDesc::UINT16) {
            // Up to 255 the factor puts the value in both bytes, 38 becoming 0x2626. From 256 on
            // the product wraps and the bytes differ, 257 becoming 0x0201, so swapped bytes would
            // be noticed.
            reinterpret_cast<uint16_t*>(samples.data())[i] = static_cast<uint16_t>(value * 257);
        } else {
            samples[i] = static_cast<uint8_t>(value);
        }
    }
    return samples;
}

// The samples are packed without gaps in the type and size of `spec`. A test may change the place
// or the attributes afterwards, but not the size, channels or type, or the buffer would no longer
// fit.
struct Subimage {
    ImageSpec spec;
    std::vector<uint8_t> samples;
};

// The spec is built first because Pattern takes the size, type and channel count from it.
Subimage Make(int width, int height, int channels, TypeDesc type, int seed) {
    Subimage s{ImageSpec(width, height, channels, type), {}};
    s.samples = Pattern(s.spec, seed);
    return s;
}

// Writes `subimages` to `path`; the writer's message when it fails.
std::string Write(const std::string& path, const std::vector<Subimage>& subimages) {
    // The image library picks the writer by the file name's extension and returns null when it
    // finds none; the message then comes from the library, as there is no writer to ask.
    auto out = ImageOutput::create(path);
    if (out == nullptr) return "no writer: " + OIIO::geterror();
    std::vector<ImageSpec> specs;
    for (const Subimage& s : subimages) specs.push_back(s.spec);
    // All specs are handed over at once, so the writer knows every subimage before the first pixel
    // arrives.
    bool ok = out->open(path, static_cast<int>(specs.size()), specs.data());
    for (size_t i = 0; ok && i < subimages.size(); ++i) {
        // The first open already stands at subimage 0, so only the later ones are opened with
        // AppendSubimage. After a failure `ok` stops the loop.
        ok = (i == 0 || out->open(path, specs[i], ImageOutput::AppendSubimage)) &&
             out->write_image(subimages[i].spec.format, subimages[i].samples.data());
    }
    // close() comes first in the expression so that it runs even after a failure, and its own
    // failure counts as well.
    ok = out->close() && ok;
    return ok ? "" : out->geterror();
}

// With several subimages the first is the merged image and the others become layers in the order
// given, the bottom one first.
TEST(ImageioWrite, SubimagesMakeALayeredDocumentWithTheirPlacesAndAttributes) {
    ScratchFolder folder;
    Subimage merged = Make(40, 30, 3, TypeDesc::UINT8, 1);
    // The products are 300 and 200, unequal so that swapped axes would show.
    merged.spec.attribute("XResolution", 2.0f * 150);
    merged.spec.attribute("YResolution", 2.0f * 100);
    merged.spec.attribute("ResolutionUnit", "in");
    Subimage bottom = Make(40, 30, 4, TypeDesc::UINT8, 2);
    bottom.spec.attribute("oiio:subimagename", "Grund");
    Subimage grey = Make(12, 9, 2, TypeDesc::UINT8, 3);  // taken as colour in a colour document
    // This place puts the layer over the left and the bottom edge of the 40x30 canvas; it must be
    // kept whole, not cut.
    grey.spec.x = -5, grey.spec.y = 25;
    grey.spec.attribute("oiio:subimagename", "Über den Rand");
    grey.spec.attribute("qlx:opacity", 100);
    grey.spec.attribute("qlx:visible", 0);
    grey.spec.attribute("qlx:flag115", 1);
    Subimage top = Make(8, 8, 3, TypeDesc::UINT8, 4);  // no alpha: an opaque mask
    top.spec.x = 30, top.spec.y = 2;
    const std::string path = folder / "layers.qlx";
    ASSERT_EQ(Write(path, {merged, bottom, grey, top}), "");

    const qlxdriver::Document document = ReadWithDriver(path);
    EXPECT_EQ(document.width, 40);
    EXPECT_EQ(document.height, 30);
    EXPECT_EQ(document.model, qlxdriver::ColorModel::Rgb);
    EXPECT_EQ(document.resolution.x, 300);
    EXPECT_EQ(document.resolution.y, 200);
    // The loop and the pixel checks below index three layers, so a wrong count has to end the test
    // here.
    ASSERT_EQ(document.layers.size(), 3u);
    struct Want {
        const char* name;
        int32_t left, top, right, bottom, opacity;
        bool visible;
        int32_t flag115;
    };
    // Right and bottom are exclusive: -5 + 12 = 7 and 25 + 9 = 34. The first and third rows show
    // the defaults without attributes: opacity 255, visible, flag 0, and a name counted from 1
    // among the layers.
    const Want want[] = {{"Grund", 0, 0, 40, 30, 255, true, 0},
                         {"Über den Rand", -5, 25, 7, 34, 100, false, 1},
                         {"Layer 3", 30, 2, 38, 10, 255, true, 0}};
    for (size_t i = 0; i < 3; ++i) {
        const qlxdriver::Layer& have = document.layers[i];
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(have.name, want[i].name);
        EXPECT_EQ(have.left, want[i].left);
        EXPECT_EQ(have.top, want[i].top);
        EXPECT_EQ(have.right, want[i].right);
        EXPECT_EQ(have.bottom, want[i].bottom);
        // With 101 steps over 0 to 255 a step is 2.55 wide, so 100 lies nearest to step 39, about
        // 99.45. A tolerance of 2 covers that rounding.
        EXPECT_NEAR(have.opacity, want[i].opacity, 2);  // the file keeps 101 steps
        EXPECT_EQ(have.visible, want[i].visible);
        EXPECT_EQ(have.flag115, want[i].flag115);
    }
    // The merged pattern has nothing to do with the layers' pixels, so equality shows that the
    // given image was stored and not composed anew.
    EXPECT_EQ(Interleaved(document.merged), merged.samples);
    EXPECT_EQ(Interleaved(document.layers[0].pixels), bottom.samples);
    // The grey layer's one plane is in R, G and B; its alpha stays.
    const std::vector<uint8_t> expanded = Interleaved(document.layers[1].pixels);
    for (size_t pixel = 0; pixel < 12 * 9; ++pixel) {
        for (int p = 0; p < 3; ++p) ASSERT_EQ(expanded[pixel * 4 + p], grey.samples[pixel * 2]) << pixel;
        ASSERT_EQ(expanded[pixel * 4 + 3], grey.samples[pixel * 2 + 1]) << pixel;
    }
    const std::vector<uint8_t> opaque = Interleaved(document.layers[2].pixels);
    for (size_t pixel = 0; pixel < 8 * 8; ++pixel) ASSERT_EQ(opaque[pixel * 4 + 3], 255) << pixel;
}

// One image: a one-layer document at the image's place in its display window, its merged image
// composed; marked qlx:mergedStored, the document's merged image alone; at 16 bits, the one image
// of a 16-bit document.
TEST(ImageioWrite, OneImageMakesOneLayerOrTheMergedImageAlone) {
    ScratchFolder folder;
    Subimage layer = Make(20, 10, 1, TypeDesc::UINT8, 5);
    layer.spec.x = 3, layer.spec.y = 4;
    // The display window, not the 20x10 image, sets the document's size, which is why the width
    // below is 30.
    layer.spec.full_x = 0, layer.spec.full_y = 0, layer.spec.full_width = 30, layer.spec.full_height = 20;
    ASSERT_EQ(Write(folder / "one.qlx", {layer}), "");
    const qlxdriver::Document one = ReadWithDriver(folder / "one.qlx");
    EXPECT_EQ(one.model, qlxdriver::ColorModel::Grey);
    EXPECT_EQ(one.width, 30);
    ASSERT_EQ(one.layers.size(), 1u);
    EXPECT_EQ(one.layers[0].name, "Layer 1");
    EXPECT_EQ(one.layers[0].left, 3);
    EXPECT_EQ(one.layers[0].top, 4);
    EXPECT_EQ(one.resolution.x, 72);
    // Outside the layer the merged image is the white background; inside, the opaque layer.
    EXPECT_EQ(one.merged.Row(0, 0)[0], 255);
    // The layer starts at column 3 of row 4, so this is its first sample, 5 * 31 = 155, which
    // can't be mistaken for the white 255.
    EXPECT_EQ(one.merged.Row(0, 4)[3], layer.samples[0]);

    Subimage alone = Make(16, 16, 3, TypeDesc::UINT8, 6);
    // Without this mark a lone 8-bit image would become a layer, as in the case above.
    alone.spec.attribute("qlx:mergedStored", 1);
    ASSERT_EQ(Write(folder / "alone.qlx", {alone}), "");
    const qlxdriver::Document merged = ReadWithDriver(folder / "alone.qlx");
    EXPECT_TRUE(merged.layers.empty());
    EXPECT_EQ(Interleaved(merged.merged), alone.samples);

    const Subimage deep = Make(16, 8, 1, TypeDesc::UINT16, 7);
    ASSERT_EQ(Write(folder / "deep.qlx", {deep}), "");
    const qlxdriver::Document sixteen = ReadWithDriver(folder / "deep.qlx");
    EXPECT_EQ(sixteen.bitsPerChannel, 16);
    EXPECT_TRUE(sixteen.layers.empty());
    EXPECT_EQ(Interleaved(sixteen.merged), deep.samples);
}

// Rows handed over one at a time, as floats with a gap after each pixel, come out as the 8-bit
// samples they stand for.
TEST(ImageioWrite, RowsComeConvertedWhateverTheirTypeAndStrides) {
    ScratchFolder folder;
    const std::string path = folder / "rows.qlx";
    const int width = 6, height = 3, stride = 5;  // floats per pixel: R, G, B, A and a gap
    // The gaps keep -1, which no real sample has, so a writer that took a gap for a sample would
    // give wrong pixels.
    std::vector<float> rows(static_cast<size_t>(width * height * stride), -1.0f);
    std::vector<uint8_t> want;
    for (int i = 0; i < width * height; ++i) {
        for (int c = 0; c < 4; ++c) {
            const uint8_t value = static_cast<uint8_t>((i * 13 + c * 60) % 256);
            // Dividing by 255 gives the float that stands for the 8-bit value, so rounding on the
            // way back must return exactly `value`.
            rows[static_cast<size_t>(i * stride + c)] = value / 255.0f;
            want.push_back(value);
        }
    }
    auto out = ImageOutput::create(path);
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(out->open(path, ImageSpec(width, height, 4, TypeDesc::FLOAT))) << out->geterror();
    for (int y = 0; y < height; ++y) {
        // A row starts 6 * 5 = 30 floats after the one before, and the pixel stride is given in
        // bytes: 5 * 4 = 20.
        ASSERT_TRUE(out->write_scanline(y, 0, TypeDesc::FLOAT, &rows[static_cast<size_t>(y * width * stride)],
                                        stride * sizeof(float)))
            << out->geterror();
    }
    ASSERT_TRUE(out->close()) << out->geterror();
    EXPECT_EQ(Interleaved(ReadWithDriver(path).layers.at(0).pixels), want);
}

TEST(ImageioWrite, JpegCompressionSavesLossyAndClose) {
    ScratchFolder folder;
    Subimage image{ImageSpec(64, 64, 3, TypeDesc::UINT8), {}};
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            // A gentle ramp suits lossy coding better than Pattern, whose samples wrap often. Only
            // the third channel passes 255, in one corner: 126 + 63 + 80 = 269 wraps to 13.
            for (int c = 0; c < 3; ++c) image.samples.push_back(static_cast<uint8_t>(x * 2 + y + c * 40));
        }
    }
    image.spec.attribute("compression", "jpeg:90");
    ASSERT_EQ(Write(folder / "lossy.qlx", {image}), "");
    // Setting the attribute again replaces its value, so both files come from the same pixels and
    // differ only in coding.
    image.spec.attribute("compression", "lossless");
    ASSERT_EQ(Write(folder / "lossless.qlx", {image}), "");
    const std::vector<uint8_t> lossy = Interleaved(ReadWithDriver(folder / "lossy.qlx").layers.at(0).pixels);
    const std::vector<uint8_t> exact = Interleaved(ReadWithDriver(folder / "lossless.qlx").layers.at(0).pixels);
    // The image has three channels but its layer reads back with four, the mask included. Hence
    // the steps of 4 and 3 below, and the sizes are checked before anything is indexed.
    ASSERT_EQ(lossy.size(), 64u * 64 * 4);
    ASSERT_EQ(exact.size(), lossy.size());
    int64_t differing = 0, error = 0;
    for (size_t pixel = 0; pixel < 64 * 64; ++pixel) {
        for (int c = 0; c < 3; ++c) {
            const int d = std::abs(lossy[pixel * 4 + c] - image.samples[pixel * 3 + c]);
            differing += d != 0;
            error += d;
            EXPECT_EQ(exact[pixel * 4 + c], image.samples[pixel * 3 + c]);
        }
    }
    // Without this check a writer that ignored the request and saved losslessly would pass the
    // closeness test below.
    EXPECT_GT(differing, 0) << "jpeg:90 saved the pixels exactly";
    // The mean is taken over 12288 colour samples, so the summed error must stay under 36864.
    EXPECT_LT(static_cast<double>(error) / (64 * 64 * 3), 3.0);
}

// What no document can hold is refused with a clear message before any file is made.
TEST(ImageioWrite, RefusalsNameTheCauseAndLeaveNoFile) {
    Subimage alpha16 = Make(8, 8, 4, TypeDesc::UINT16, 1);
    Subimage jpeg0 = Make(8, 8, 3, TypeDesc::UINT8, 1);
    jpeg0.spec.attribute("compression", "jpeg:0");
    Subimage opaquer = Make(8, 8, 3, TypeDesc::UINT8, 1);
    opaquer.spec.attribute("qlx:opacity", 300);
    Subimage pushedMerged = Make(8, 8, 3, TypeDesc::UINT8, 1);
    // The display window stays at 0, so the image no longer covers it. The case adds a second
    // subimage because a lone image would be a layer, which may lie anywhere.
    pushedMerged.spec.x = 1;
    struct Case {
        const char* what;
        std::vector<Subimage> subimages;
        const char* message;
    };
    // In the mixed case the 16-bit subimage comes second, so looking at the first one's type alone
    // would not be enough.
    const Case cases[] = {
        {"several 16-bit subimages",
         {Make(8, 8, 3, TypeDesc::UINT16, 1), Make(8, 8, 3, TypeDesc::UINT16, 2)},
         "16 bits per channel holds one image and no layers"},
        {"a 16-bit and an 8-bit subimage",
         {Make(8, 8, 3, TypeDesc::UINT8, 1), Make(8, 8, 3, TypeDesc::UINT16, 2)},
         "16 bits per channel holds one image and no layers"},
        {"five channels", {Make(8, 8, 5, TypeDesc::UINT8, 1)}, "1 to 4 channels"},
        {"16 bits with alpha", {alpha16}, "keeps no alpha"},
        {"jpeg quality 0", {jpeg0}, "a quality N from 1 to 100"},
        {"an opacity of 300", {opaquer}, "an opacity of 300"},
        {"a merged image off the display window", {pushedMerged, Make(8, 8, 3, TypeDesc::UINT8, 2)},
         "must fill the display window"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own folder, so a file left by one can't be taken for another's.
        ScratchFolder folder;
        const std::string error = Write(folder / "refused.qlx", c.subimages);
        // A write that succeeds returns an empty text, which holds no message and so fails here
        // too.
        EXPECT_NE(error.find(c.message), std::string::npos) << "have \"" << error << "\", want \"" << c.message << "\"";
        EXPECT_FALSE(FileExists(folder / "refused.qlx"));
    }
}

}  // namespace
}  // namespace qlximageiotest
