// How create turns its operands into a document: the layer options, colour model, depth, size
// and the merged image.
#include <gtest/gtest.h>

#include "host/model/document_builder.h"
#include "tests/host/host_test_support.h"

namespace {

using qlxhost::BuildFault;
using qlxhost::BuildOptions;
using qlxhost::Document;
using qlxhost::ImageOperand;

// The escaped and the plain forms are checked by what the parser returns, not by building a
// document. The file a:b.png is saved first because its own name holds a colon: the last two
// accepted operands expect that colon to stay in the path and only the colon after .png to start
// the options. No p.png is made here, so a plain operand has to parse without its file.
TEST(HostImageOperand, ReadsTheOptionsBehindTheFile) {
    qlxhosttest::ScratchFolder f;
    qlxhosttest::SavePng(f / "a:b.png", qlxhosttest::Pattern(2, 2, 1, false, 1, 0));
    // The operands are C++ literals, so name=a\\,b\\\\c reaches the parser as a\,b\\c and must
    // give a,b\c: the backslash keeps the comma from ending the name. An absent name is nullopt
    // while name= is an empty string, and later code can tell the two apart. Opacity starts at 255
    // and the position at 0,0.
    const struct {
        std::string operand;
        std::string path;
        std::optional<std::string> name;
        int32_t x, y, opacity;
        bool hidden;
    } cases[] = {
        {"p.png", "p.png", std::nullopt, 0, 0, 255, false},
        {"p.png:name=Sky,x=-3,y=7", "p.png", "Sky", -3, 7, 255, false},
        {"p.png:opacity=0,hidden", "p.png", std::nullopt, 0, 0, 0, true},
        {"p.png:name=a\\,b\\\\c,x=1", "p.png", "a,b\\c", 1, 0, 255, false},
        {"p.png:name=x=y:z", "p.png", "x=y:z", 0, 0, 255, false},
        {"p.png:name=", "p.png", "", 0, 0, 255, false},
        {f / "a:b.png", f / "a:b.png", std::nullopt, 0, 0, 255, false},
        {f / "a:b.png:x=4", f / "a:b.png", std::nullopt, 4, 0, 255, false},
    };
    for (const auto& c : cases) {
        ImageOperand input;
        std::string error;
        ASSERT_TRUE(qlxhost::ParseImageOperand(c.operand, input, error)) << c.operand << ": " << error;
        EXPECT_EQ(input.path, c.path) << c.operand;
        EXPECT_EQ(input.name, c.name) << c.operand;
        EXPECT_EQ(input.x, c.x) << c.operand;
        EXPECT_EQ(input.y, c.y) << c.operand;
        EXPECT_EQ(input.opacity, c.opacity) << c.operand;
        EXPECT_EQ(input.hidden, c.hidden) << c.operand;
    }
    // One operand for each way to be wrong: no path before the colon, an opacity one above 255, a
    // fraction for a position, an unknown key, a value given to the flag hidden, and a number left
    // empty.
    for (const char* bad :
         {":name=x", "p.png:opacity=256", "p.png:x=1.5", "p.png:shiny", "p.png:hidden=1", "p.png:x="}) {
        ImageOperand input;
        // A fresh string for each operand, so a message left by the one before cannot satisfy the
        // check that this one was explained.
        std::string error;
        EXPECT_FALSE(qlxhost::ParseImageOperand(bad, input, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

// The operands hold paths into the scratch folder, so both live in one object and the files are
// there for as long as a test uses the operands.
struct Inputs {
    qlxhosttest::ScratchFolder folder;
    std::vector<ImageOperand> operands;

    // Saves the PNG and then parses its path with the options appended, the same text a user would
    // type. The check is not fatal and the operand is added either way, so operand i still belongs
    // to the i-th file added, and layers can be compared by index.
    void Add(const std::string& name, const qlxhost::Raster& raster, const std::string& options = "") {
        qlxhosttest::SavePng(folder / name, raster);
        ImageOperand input;
        std::string error;
        EXPECT_TRUE(qlxhost::ParseImageOperand(folder / name + options, input, error)) << error;
        operands.push_back(input);
    }
};

TEST(HostDocumentFromImages, DecidesModelDepthAndSizeFromTheInputs) {
    using qlxhosttest::Pattern;
    // Pattern takes width, height, colour planes, alpha and bytes per sample. A lone 16-bit input
    // gives a document with 0 layers, its samples being in the merged image. As soon as there are
    // several inputs the document is layered and has 8 bits, and the 16-bit one among them costs
    // one note.
    const struct {
        const char* what;
        std::vector<qlxhost::Raster> rasters;
        BuildOptions options;
        qlxhost::ColorModel model;
        int bits;
        int32_t width, height;
        size_t layers, notes;
    } cases[] = {
        {"grey inputs: grey",
         {Pattern(4, 3, 1, false, 1, 0), Pattern(2, 2, 1, true, 1, 1)},
         {},
         qlxhost::ColorModel::Grey,
         8,
         4,
         3,
         2,
         0},
        {"one RGB input: RGB",
         {Pattern(4, 3, 1, false, 1, 0), Pattern(2, 2, 3, false, 1, 1)},
         {},
         qlxhost::ColorModel::Rgb,
         8,
         4,
         3,
         2,
         0},
        {"--size wins",
         {Pattern(4, 3, 3, true, 1, 0)},
         {8, 9, std::nullopt, false, "", false},
         qlxhost::ColorModel::Rgb,
         8,
         8,
         9,
         1,
         0},
        {"one 16-bit input: 16-bit", {Pattern(5, 2, 3, false, 2, 0)}, {}, qlxhost::ColorModel::Rgb, 16, 5, 2, 0, 0},
        {"16 bits among several: scaled",
         {Pattern(4, 3, 1, false, 2, 0), Pattern(2, 2, 1, false, 1, 1)},
         {},
         qlxhost::ColorModel::Grey,
         8,
         4,
         3,
         2,
         1},
    };
    for (const auto& c : cases) {
        Inputs inputs;
        for (size_t i = 0; i < c.rasters.size(); ++i) inputs.Add("in" + std::to_string(i) + ".png", c.rasters[i]);
        Document d;
        // Made anew for each case, as the number of notes is compared and must not add up over the
        // table.
        std::vector<std::string> notes;
        BuildFault fault;
        ASSERT_TRUE(qlxhost::DocumentFromImages(inputs.operands, c.options, d, notes, fault))
            << c.what << ": " << fault.cause;
        EXPECT_EQ(d.model, c.model) << c.what;
        EXPECT_EQ(d.bitsPerChannel, c.bits) << c.what;
        EXPECT_EQ(d.width, c.width) << c.what;
        EXPECT_EQ(d.height, c.height) << c.what;
        EXPECT_EQ(d.layers.size(), c.layers) << c.what;
        EXPECT_EQ(notes.size(), c.notes) << c.what;
        EXPECT_EQ(d.merged.width, c.width) << c.what;
        // The merged image has the depth of the document, 16 / 8 = 2 bytes per sample for the deep
        // case, and its colour planes are counted without alpha.
        EXPECT_EQ(d.merged.bytesPerSample, c.bits / 8) << c.what;
        EXPECT_EQ(d.merged.colourPlanes, c.model == qlxhost::ColorModel::Rgb ? 3 : 1) << c.what;
    }
}

// Inputs are read several at once (more of them here than threads): each layer still holds its
// own file's pixels, notes come in the inputs' order, and of several faulty inputs the first is named.
TEST(HostDocumentFromImages, ReadsManyInputsAtOnceAndReportsInTheirOrder) {
    using qlxhosttest::Pattern;
    constexpr int kInputs = 12;
    std::vector<qlxhost::Raster> rasters;
    Inputs inputs;
    // The remainders spread the kinds over the inputs: 0, 3, 6 and 9 are grey, the even ones have
    // alpha, and 1, 5 and 9 have 16 bits. Those three are the ones that must leave a note.
    for (int i = 0; i < kInputs; ++i) {
        // Grey and RGB, 8 and 16 bits, with and without alpha, each of its own size.
        rasters.push_back(Pattern(20 + i, 30 - i, i % 3 == 0 ? 1 : 3, i % 2 == 0, i % 4 == 1 ? 2 : 1, i));
        inputs.Add("in" + std::to_string(i) + ".png", rasters.back());
    }
    Document d;
    std::vector<std::string> notes;
    BuildFault fault;
    ASSERT_TRUE(qlxhost::DocumentFromImages(inputs.operands, {}, d, notes, fault)) << fault.cause;
    ASSERT_EQ(d.layers.size(), size_t{kInputs});
    std::vector<std::string> want;
    for (int i = 0; i < kInputs; ++i) {
        const std::string path = inputs.folder / ("in" + std::to_string(i) + ".png");
        // A scaled input is checked by its note alone; its samples no longer equal the raster it
        // was saved from.
        if (rasters[i].bytesPerSample == 2) {
            want.push_back(path + ": 16-bit samples scaled to 8 bits");
            continue;
        }
        // The RGB inputs make the whole document RGB, so a grey input is expected with its plane
        // expanded to three.
        EXPECT_TRUE(d.layers[i].pixels.planes == qlxdriver::ExpandToRgb(rasters[i]).planes) << "layer " << i;
    }
    EXPECT_EQ(notes, want);

    // The later input is broken first, and both stay at their old paths so the operands still fit.
    // Whichever file a thread finds faulty first, in4.png has to be the one reported. Two bytes
    // are too few for a PNG or JPEG signature.
    for (int broken : {9, 4}) {
        qlxhosttest::WriteBytes(inputs.folder / ("in" + std::to_string(broken) + ".png"), {'n', 'o'});
    }
    EXPECT_FALSE(qlxhost::DocumentFromImages(inputs.operands, {}, d, notes, fault));
    EXPECT_EQ(fault.file, inputs.folder / "in4.png");
    EXPECT_EQ(fault.cause, "neither a PNG nor a JPEG file");
}

// An operand without a name takes its file's name less the extension. The second layer sets every
// option, so its place follows from the 3x3 image at 4,-1: right is 4 + 3 = 7 and bottom is -1 + 3
// = 2, reaching above the document without being clipped.
TEST(HostDocumentFromImages, NamesLayersAfterTheirFilesAndPlacesThem) {
    Inputs inputs;
    inputs.Add("sky.png", qlxhosttest::Pattern(6, 4, 3, false, 1, 0));
    inputs.Add("sun.png", qlxhosttest::Pattern(3, 3, 3, true, 1, 1), ":name=Sun,x=4,y=-1,opacity=10,hidden");
    Document d;
    std::vector<std::string> notes;
    BuildFault fault;
    ASSERT_TRUE(qlxhost::DocumentFromImages(inputs.operands, {}, d, notes, fault)) << fault.cause;
    EXPECT_EQ(d.layers[0].name, "sky");
    EXPECT_EQ(d.layers[1].name, "Sun");
    EXPECT_EQ(d.layers[1].left, 4);
    EXPECT_EQ(d.layers[1].top, -1);
    EXPECT_EQ(d.layers[1].right, 7);
    EXPECT_EQ(d.layers[1].bottom, 2);
    EXPECT_EQ(d.layers[1].opacity, 10);
    EXPECT_FALSE(d.layers[1].visible);
    EXPECT_TRUE(d.layers[1].hasMask);
    EXPECT_EQ(d.resolution.x, 72) << "no resolution given anywhere";
    // The hidden layer is left out of the merged image: it equals the opaque bottom layer.
    EXPECT_TRUE(d.merged.planes == d.layers[0].pixels.planes);
}

// In each case one thing is asked of a single 16-bit image that such a document has no room for.
// The usage flag separates options that do not go together from an image that does not fit: lossy
// coding is wrong usage, alpha in the file is not. The program's exit status follows this, 2 for
// the first and 1 for the second.
TEST(HostDocumentFromImages, RefusesWhatASixteenBitDocumentCannotHold) {
    const struct {
        const char* what;
        qlxhost::Raster raster;
        std::string options;
        BuildOptions build;
        bool usage;
        const char* cause;
    } cases[] = {
        {"lossy",
         qlxhosttest::Pattern(3, 3, 1, false, 2, 0),
         "",
         {std::nullopt, std::nullopt, std::nullopt, true, "", false},
         true,
         "a 16-bit document is stored lossless only: lossy coding would ruin its low bytes"},
        {"alpha",
         qlxhosttest::Pattern(3, 3, 1, true, 2, 0),
         "",
         {},
         false,
         "a 16-bit document holds one image without alpha, and this one has alpha: --depth 8 makes a layered "
         "8-bit document of it"},
        {"layer options",
         qlxhosttest::Pattern(3, 3, 3, false, 2, 0),
         ":x=1",
         {},
         true,
         "layer options do not apply to a 16-bit document, which holds one image and no layers"},
        {"another size",
         qlxhosttest::Pattern(3, 3, 3, false, 2, 0),
         "",
         {4, 4, std::nullopt, false, "", false},
         true,
         "--size: a 16-bit document has the size of its one image"},
    };
    for (const auto& c : cases) {
        Inputs inputs;
        inputs.Add("deep.png", c.raster, c.options);
        Document d;
        std::vector<std::string> notes;
        BuildFault fault;
        EXPECT_FALSE(qlxhost::DocumentFromImages(inputs.operands, c.build, d, notes, fault)) << c.what;
        EXPECT_EQ(fault.usage, c.usage) << c.what;
        // The whole sentence is compared, so a change of wording in the builder has to be made
        // here too.
        EXPECT_EQ(fault.cause, c.cause) << c.what;
    }
}

}  // namespace
