// The plug-in as people use it: iinfo lists a document, oiiotool copies one and makes one from a
// PNG file, and qlx checks what oiiotool wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "driver/composite.h"
#include "imageio_test_support.h"
#include "tests/support/sha256.h"

namespace qlximageiotest {
namespace {

// Runs iinfo, oiiotool and qlx as separate programs and judges them by exit status, printed text
// and the files they leave. The conversion tests make or pick an input, let oiiotool write a
// document, then read that document back through qlx, the driver or oiiotool's own diff. A failed
// conversion ends its test at an ASSERT because the later steps need the output file, while
// comparisons use EXPECT so that one run can show several mismatches. Text is matched as a
// fragment found anywhere in the output, so the order of lines doesn't matter.
void ExpectHas(const std::string& text, const std::string& part) {
    EXPECT_NE(text.find(part), std::string::npos) << "want \"" << part << "\" in:\n" << text;
}

// The program goes first, as RunProgram expects, and the arguments keep their order, because
// oiiotool acts on its command line from left to right.
RunResult Oiiotool(const std::vector<std::string>& args) {
    std::vector<std::string> command = {QLX_OIIOTOOL};
    command.insert(command.end(), args.begin(), args.end());
    return RunProgram(command);
}

// What `qlx extract` makes of `document` in `folder`: each PNG file's digest, and the manifest
// without the line that names the document.
std::map<std::string, std::string> Extracted(const std::string& document, const std::string& folder) {
    const RunResult extract = RunProgram({QLX_PROGRAM, "--quiet", "extract", document, "-o", folder});
    // ASSERT_EQ can't stand in a function that returns a value, so a failed extract is only
    // recorded and the loop still runs. If the folder was never made, directory_iterator throws.
    EXPECT_EQ(extract.status, 0) << extract.err;
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string text = FileText(entry.path().string());
        const std::string name = entry.path().filename().string();
        // The manifest stays as text so that a mismatch prints readably; its file lines go because
        // the copy and the original have different paths.
        files[name] = name == "manifest.json"
                          ? WithoutFileLines(text)
                          : qlxtest::Sha256Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    return files;
}

TEST(ImageioTools, IinfoListsTheExamplesSubimagesWithNamesOriginsAndAttributes) {
    ScratchFolder folder;
    const std::string example = MakeExample(folder);
    const RunResult info = RunProgram({QLX_IINFO, "-a", "-v", example});
    ASSERT_EQ(info.status, 0) << info.err;
    ExpectHas(info.out, "160 x  100, 3 channel, uint8 qlx");
    // Subimage 0 is the merged image with three channels; the four layers follow, each with alpha.
    ExpectHas(info.out, "5 subimages: 160x100 [u8,u8,u8], 160x100 [u8,u8,u8,u8], 36x36 [u8,u8,u8,u8], "
                        "160x50 [u8,u8,u8,u8], 36x14 [u8,u8,u8,u8]");
    for (const char* name : {"\"Sky\"", "\"Sun\"", "\"Hügel\"", "\"Label\""}) {
        ExpectHas(info.out, std::string("oiio:subimagename: ") + name);
    }
    // These searches tie no origin to a certain layer. They show that each of the three offsets is
    // printed somewhere.
    ExpectHas(info.out, "pixel data origin: x=112, y=8");
    ExpectHas(info.out, "pixel data origin: x=0, y=50");
    ExpectHas(info.out, "pixel data origin: x=4, y=4");
    ExpectHas(info.out, "qlx:opacity: 230");
    ExpectHas(info.out, "qlx:visible: 0");
    ExpectHas(info.out, "qlx:mergedStored: 1");
    ExpectHas(info.out, "XResolution: 144");
}

// oiiotool's copy keeps every layer: the same description, and the same pixels in every PNG that
// qlx extract makes of it (text settings and flags included). A document without a merged image
// gets the composed one stored.
TEST(ImageioTools, OiiotoolCopyKeepsEveryLayer) {
    ScratchFolder folder;
    // mergedStored tells whether the document brings its own merged image, which decides below how
    // merged.png is compared.
    const struct {
        std::string document;
        bool mergedStored;
    } cases[] = {{MakeExample(folder), true},
                 {TestData("layers-rgb-lossless.qlx"), true},
                 {TestData("layers-grey-lossy-no-merged.qlx"), false},
                 {TestData("deep-rgb16.qlx"), true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        // The number keeps the cases apart in the shared folder: the first writes copy1.qlx and
        // extracts into copy1 and original1.
        const std::string copy = folder / ("copy" + std::to_string(++n) + ".qlx");
        const RunResult run = Oiiotool({c.document, "-o", copy});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(InfoWithoutFile(copy), InfoWithoutFile(c.document));
        std::map<std::string, std::string> have = Extracted(copy, folder / ("copy" + std::to_string(n)));
        std::map<std::string, std::string> want = Extracted(c.document, folder / ("original" + std::to_string(n)));
        if (!c.mergedStored) {
            // qlx extract gives the plug-in's stand-in for the missing merged image.
            have.erase("merged.png"), want.erase("merged.png");
            // The copy must store what the driver composes from the original's layers, so the
            // planes are compared directly in place of the two erased PNG entries.
            const qlxdriver::Document original = ReadWithDriver(c.document);
            qlxdriver::Raster composed;
            std::string error;
            ASSERT_TRUE(qlxdriver::Composite(original, composed, error)) << error;
            EXPECT_EQ(ReadWithDriver(copy).merged.planes, composed.planes);
        }
        EXPECT_EQ(have, want);
    }
}

TEST(ImageioTools, OiiotoolWritesAPngAsAOneLayerDocument) {
    ScratchFolder folder;
    const struct {
        const char* channels;
        const char* colour;
        const char* names;  // of the PNG's channels, in the layer
    } cases[] = {{"4", "0.2,0.4,0.6,0.5", "R,G,B,A"}, {"3", "0.9,0.1,0.3", "R,G,B"}, {"1", "0.7", "Y"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        const std::string png = folder / (std::string("in") + c.channels + ".png");
        const std::string qlx = folder / (std::string("out") + c.channels + ".qlx");
        ASSERT_EQ(Oiiotool({"--pattern", std::string("checker:color1=") + c.colour, "48x32", c.channels, "-d", "uint8",
                            "-o", png})
                      .status,
                  0);
        const RunResult made = Oiiotool({png, "-o", qlx});
        ASSERT_EQ(made.status, 0) << made.err;
        const RunResult check = RunProgram({QLX_PROGRAM, "check", qlx});
        EXPECT_EQ(check.status, 0) << check.err;
        // One input image gives two subimages: the layer and a merged image made from it.
        ExpectHas(check.out, "1 layer and the merged image");
        // The layer is the PNG's pixels, with an opaque mask where the PNG had no alpha.
        const RunResult diff = Oiiotool({png, qlx, "--subimage", "1", "--ch", c.names, "--diff"});
        // Subimage 1 is the layer because 0 holds the merged image. Picking c.names gives both
        // sides the same channels: with "R,G,B" the layer's mask is left out of the comparison.
        EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    }
}

TEST(ImageioTools, SixteenBitRoundTripPassesDiff) {
    ScratchFolder folder;
    // Three channels and one, but not four: the writer refuses 16-bit images with alpha.
    for (const char* channels : {"3", "1"}) {
        SCOPED_TRACE(channels);
        const std::string png = folder / (std::string("deep") + channels + ".png");
        const std::string qlx = folder / (std::string("deep") + channels + ".qlx");
        // The gradient runs through values between the 8-bit steps, so a detour through 8 bits
        // would show in the diff.
        ASSERT_EQ(Oiiotool({"--pattern", "fill:topleft=0,0,0:topright=1,0.5,0:bottomleft=0,1,0.25:bottomright=0,0,1",
                            "300x200", channels, "-d", "uint16", "-o", png})
                      .status,
                  0);
        const RunResult made = Oiiotool({png, "-o", qlx});
        ASSERT_EQ(made.status, 0) << made.err;
        const RunResult info = RunProgram({QLX_PROGRAM, "info", qlx});
        ExpectHas(info.out, "16-bit");
        // No subimage is chosen here, unlike in the 8-bit test: a 16-bit document holds one image
        // and no layers.
        const RunResult diff = Oiiotool({"--diff", png, qlx});
        EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
        ExpectHas(diff.out, "PASS");
    }
}

TEST(ImageioTools, RefusalsAndHostileFilesGiveErrorsNotCrashes) {
    ScratchFolder folder;
    const std::string a = folder / "a.png", b = folder / "b.png", out = folder / "out.qlx";
    ASSERT_EQ(Oiiotool({"--pattern", "constant:color=0.5,0.5,0.5", "8x8", "3", "-d", "uint16", "-o", a}).status, 0);
    ASSERT_EQ(Oiiotool({"--pattern", "constant:color=0.1,0.5,0.9", "8x8", "3", "-d", "uint16", "-o", b}).status, 0);
    // Each input could be saved alone. Only --siappend, which joins them into two subimages, makes
    // the request one that 16 bits can't hold.
    const RunResult several = Oiiotool({a, b, "--siappend", "-o", out});
    EXPECT_NE(several.status, 0);
    ExpectHas(several.out + several.err, "16 bits per channel holds one image and no layers");
    EXPECT_FALSE(FileExists(out));

    const RunResult hostile = RunProgram({QLX_IINFO, "-v", TestData("hostile/layer-count-negative.qlx")});
    // A program that did not exit by itself has status -1, which also differs from 0, so the
    // message is checked as well to show a proper refusal.
    EXPECT_NE(hostile.status, 0);
    ExpectHas(hostile.out + hostile.err, "a layer count of -1");
    const RunResult cut = Oiiotool({TestData("hostile/cut-in-the-merged-image.qlx"), "-o", folder / "cut.png"});
    EXPECT_NE(cut.status, 0);
    ExpectHas(cut.out + cut.err, "ReadRows failed");
}

}  // namespace
}  // namespace qlximageiotest
