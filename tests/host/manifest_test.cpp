// The manifest: what extract writes, create reads back field for field, and what it refuses
// names its place.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "host/files/json.h"
#include "host/model/manifest.h"
#include "tests/host/host_test_support.h"

namespace {

using qlxhost::Document;
using qlxhost::Layer;
using qlxhost::TextSettings;

// Values are picked to expose fields that get mixed up or lose their sign, such as escapement 900
// against orientation -900. Text and face name are set apart from the numbers, and the text goes
// beyond ASCII.
TextSettings SampleText() {
    TextSettings t;
    t.text = "Hello, wörld – 東京";
    t.faceName = "Courier New";
    t.height = -24, t.width = 3, t.escapement = 900, t.orientation = -900, t.weight = 700;
    t.italic = 1, t.underline = 0, t.strikeOut = 1, t.charSet = 238;
    t.outPrecision = 3, t.clipPrecision = 4, t.quality = 5, t.pitchAndFamily = 255;
    t.wholeParam = 12.0;
    t.modeCode = 7, t.modeFlag = 1;
    // The two limits of int32_t check that whole numbers pass through JSON without being clipped
    // or rounded.
    t.textParams = {1, -2, 3, INT32_MIN, INT32_MAX, 6, 7, 8, 9};
    t.extraParams = {-11, 12};
    // These are the doubles that are hard to store: a negative zero, the smallest subnormal, and
    // the three values JSON has no number for. They are numbered from 1 in the manifest, so the
    // NaN at index 2 is realParam3.
    t.realParams = {0.1,
                    -0.0,
                    std::numeric_limits<double>::quiet_NaN(),
                    std::numeric_limits<double>::infinity(),
                    -std::numeric_limits<double>::infinity(),
                    5e-324};
    return t;
}

// The raster layer comes first and the text layer second. The tests below rely on that order when
// they look at layers 0 and 1.
Document SampleDocument() {
    Document d;
    d.width = 64, d.height = 48, d.model = qlxhost::ColorModel::Grey, d.bitsPerChannel = 8;
    // The two directions differ, so a swap of x and y would show.
    d.resolution = {96, 300};
    Layer raster;
    // The name holds a path step, quotes and a non-ASCII letter. It has to come back unchanged,
    // independent of the image file name, which is a field of its own.
    raster.name = "../naïve \"quoted\"";
    // The layer starts left of the document's edge, so a negative coordinate makes the round trip
    // too.
    raster.left = -5, raster.top = 7, raster.right = 20, raster.bottom = 30;
    raster.visible = false, raster.opacity = 128, raster.hasMask = true, raster.flag107 = 1, raster.flag115 = 1;
    raster.image = "00-naïve.png";
    Layer text;
    text.name = "Title";
    text.textKind = true;
    text.right = 10, text.bottom = 10;
    text.text = SampleText();
    text.image = "01-Title.png";
    d.layers = {raster, text};
    d.mergedImage = "merged.png";
    d.quality = 80;
    return d;
}

// Comparing bytes tells -0.0 from 0.0. Two NaNs count as the same whatever their bits, because the
// manifest writes just the word "NaN" and the payload cannot come back.
bool SameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

void ExpectSameText(const TextSettings& have, const TextSettings& want) {
    EXPECT_EQ(have.text, want.text);
    EXPECT_EQ(have.faceName, want.faceName);
    // Both arrays must list the fields in the same order, since they are compared by index. The
    // index in a failure message is the place in this list: 5 is italic, 13 is modeCode.
    const int32_t haveInts[] = {have.height,         have.width,        have.escapement,    have.orientation,
                                have.weight,         have.italic,       have.underline,     have.strikeOut,
                                have.charSet,        have.outPrecision, have.clipPrecision, have.quality,
                                have.pitchAndFamily, have.modeCode,     have.modeFlag};
    const int32_t wantInts[] = {want.height,         want.width,        want.escapement,    want.orientation,
                                want.weight,         want.italic,       want.underline,     want.strikeOut,
                                want.charSet,        want.outPrecision, want.clipPrecision, want.quality,
                                want.pitchAndFamily, want.modeCode,     want.modeFlag};
    for (size_t i = 0; i < std::size(haveInts); ++i) EXPECT_EQ(haveInts[i], wantInts[i]) << "font/mode field " << i;
    EXPECT_EQ(have.textParams, want.textParams);
    EXPECT_EQ(have.extraParams, want.extraParams);
    EXPECT_TRUE(SameDouble(have.wholeParam, want.wholeParam));
    // A plain == on the array would fail for the NaN, which is unequal to itself, and would miss a
    // lost sign of zero.
    for (size_t i = 0; i < want.realParams.size(); ++i) {
        EXPECT_TRUE(SameDouble(have.realParams[i], want.realParams[i]))
            << "realParam" << i + 1 << ": have " << have.realParams[i] << ", want " << want.realParams[i];
    }
}

TEST(HostManifest, WhatIsWrittenReadsBackFieldForField) {
    qlxhosttest::ScratchFolder folder;
    const Document want = SampleDocument();
    // The last argument set to true asks for the form create reads, with image names, merged image
    // and quality. The next test passes false for the info form.
    const std::string text = qlxhost::JsonText(qlxhost::DocumentJson("doc.qlx", want, true));
    qlxhosttest::WriteBytes(folder / "manifest.json", std::vector<uint8_t>(text.begin(), text.end()));

    qlxhost::Manifest manifest;
    std::string error;
    ASSERT_TRUE(qlxhost::ReadManifest(folder / "manifest.json", manifest, error)) << error;
    const Document& have = manifest.document;
    // ReadManifest reports the folder the manifest lies in, while the image names in the document
    // stay as they were written.
    EXPECT_EQ(manifest.folder, folder.path());
    EXPECT_EQ(have.width, 64);
    EXPECT_EQ(have.height, 48);
    EXPECT_EQ(have.model, qlxhost::ColorModel::Grey);
    EXPECT_EQ(have.resolution.x, 96);
    EXPECT_EQ(have.resolution.y, 300);
    EXPECT_EQ(have.mergedImage, "merged.png");
    // Comparing with an optional also fails if the quality is absent, without reading an empty
    // value.
    EXPECT_EQ(have.quality, std::optional<int32_t>(80));
    // This must stop the test on a mismatch, because the loop below indexes both layers.
    ASSERT_EQ(have.layers.size(), 2u);
    // One entry for each layer, in layer order. Both are true because the manifest was written
    // from layers with their rectangles.
    EXPECT_EQ(manifest.sizeGiven, std::vector<bool>({true, true}));
    for (size_t i = 0; i < 2; ++i) {
        const Layer& h = have.layers[i];
        const Layer& w = want.layers[i];
        EXPECT_EQ(h.name, w.name);
        EXPECT_EQ(h.textKind, w.textKind);
        EXPECT_EQ(h.left, w.left);
        EXPECT_EQ(h.top, w.top);
        EXPECT_EQ(h.right, w.right);
        EXPECT_EQ(h.bottom, w.bottom);
        EXPECT_EQ(h.visible, w.visible);
        EXPECT_EQ(h.opacity, w.opacity);
        EXPECT_EQ(h.flag107, w.flag107);
        EXPECT_EQ(h.flag115, w.flag115);
        EXPECT_EQ(h.image, w.image);
        EXPECT_EQ(h.text.has_value(), w.text.has_value()) << "layer " << i;
    }
    // Stops here if the text settings are missing, since the next line dereferences them.
    ASSERT_TRUE(have.layers[1].text.has_value());
    ExpectSameText(*have.layers[1].text, *want.layers[1].text);
}

TEST(HostManifest, InfoSchemaLeavesOutImagesMergedAndQuality) {
    const std::string text = qlxhost::JsonText(qlxhost::DocumentJson("doc.qlx", SampleDocument(), false));
    qlxhost::Json info;
    std::string error;
    ASSERT_TRUE(qlxhost::ParseJson(text, info, error)) << error;
    EXPECT_FALSE(info.contains("merged"));
    EXPECT_FALSE(info.contains("quality"));
    const qlxhost::Json& layers = info.at("layers");
    for (const qlxhost::Json& layer : layers) EXPECT_FALSE(layer.contains("image"));
    // The flags sit in an object of their own, keyed by their number with a minus sign: flag107 is
    // found under "-107".
    EXPECT_EQ(layers[0].at("flags").at("-107").get<double>(), 1);
    EXPECT_FALSE(layers[0].contains("text")) << "text settings only for text layers";
    EXPECT_EQ(layers[1].at("kind").get<std::string>(), "text");
    EXPECT_EQ(layers[1].at("text").at("realParam3").get<std::string>(), "NaN");
}

TEST(HostManifest, RefusesWhatCreateCannotUseAndNamesThePlace) {
    // Members without the surrounding braces, so that a case can add its own. As the last of a
    // repeated key counts, appending "width": 0 overrides the 4. A missing member cannot be made
    // that way, so that case is spelled out in full.
    const std::string good = R"("width": 4, "height": 4, "colorModel": "rgb", "bitsPerChannel": 8)";
    // Values are refused rather than converted: 1.5 is not rounded and 1 is not taken for true. A
    // layer without "kind" counts as raster, which is why bare text settings are an error there.
    // In the last case the brace is at column 68: one for the opening brace, 65 for the members,
    // one for the comma.
    const struct {
        std::string text;
        std::string want;
    } cases[] = {
        {"[]", "manifest: want an object"},
        {"{" + good + ", \"width\": 0}", "manifest.width: want an integer from 1 to 2147483647, have 0"},
        {R"({"height": 4, "colorModel": "rgb", "bitsPerChannel": 8})", "manifest.width: missing"},
        {"{" + good + ", \"colorModel\": \"cmyk\"}", "manifest.colorModel: want \"grey\" or \"rgb\", have \"cmyk\""},
        {"{" + good + ", \"bitsPerChannel\": 12}", "manifest.bitsPerChannel: want 8 or 16, have 12"},
        {"{" + good + ", \"quality\": 101}", "manifest.quality: want an integer from 1 to 100, have 101"},
        {"{" + good + ", \"resolution\": {\"x\": 72}}", "manifest.resolution.y: missing"},
        {"{" + good + ", \"layers\": {}}", "manifest.layers: want an array"},
        {"{" + good + ", \"layers\": [{}]}", "manifest.layers[0].image: missing"},
        {"{" + good + R"(, "layers": [{"image": "a.png", "opacity": 256}]})",
         "manifest.layers[0].opacity: want an integer from 0 to 255, have 256"},
        {"{" + good + R"(, "layers": [{"image": "a.png", "left": 1.5}]})",
         "manifest.layers[0].left: want an integer from -2147483648 to 2147483647, have 1.5"},
        {"{" + good + R"(, "layers": [{"image": "a.png", "visible": 1}]})",
         "manifest.layers[0].visible: want true or false, have 1"},
        {"{" + good + R"(, "layers": [{"image": "a.png", "kind": "vector"}]})",
         "manifest.layers[0].kind: want \"raster\" or \"text\", have \"vector\""},
        {"{" + good + R"(, "layers": [{"image": "a.png", "flags": {"-115": 2}}]})",
         "manifest.layers[0].flags.-115: want an integer from 0 to 1, have 2"},
        {"{" + good + R"(, "layers": [{"image": "a.png", "text": {}}]})",
         "manifest.layers[0].text: a raster layer holds no text settings"},
        {"{" + good + R"(, "layers": [{"image": "a.png", "kind": "text", "text": {"realParam2": "nan"}}]})",
         "manifest.layers[0].text.realParam2: want a number, \"NaN\", \"Infinity\" or \"-Infinity\", have \"nan\""},
        {"{" + good + R"(, "layers": [{"image": "a.png", "kind": "text", "text": {"font": {"italic": 300}}}]})",
         "manifest.layers[0].text.font.italic: want an integer from 0 to 255, have 300"},
        {"{" + good + ",}",
         "not JSON: line 1, column 68: syntax error while parsing object key - unexpected '}'; expected string literal"},
    };
    qlxhosttest::ScratchFolder folder;
    const std::string path = folder / "m.json";
    for (const auto& c : cases) {
        qlxhosttest::WriteBytes(path, std::vector<uint8_t>(c.text.begin(), c.text.end()));
        qlxhost::Manifest manifest;
        std::string error;
        EXPECT_FALSE(qlxhost::ReadManifest(path, manifest, error)) << c.text;
        // The whole message is compared, with the file's path in front, so a change of wording in
        // the reader must be made here too.
        EXPECT_EQ(error, path + ": " + c.want) << "manifest " << c.text;
    }
}

}  // namespace
