// Round trips and failures through the qlx program itself, as a person would use it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "host/files/file_system.h"
#include "host/files/json.h"
#include "host/model/document.h"
#include "tests/host/host_test_support.h"

namespace {

using qlxhost::Json;
using qlxhost::Raster;
using qlxhosttest::RunQlx;
using qlxhosttest::RunResult;
using qlxhosttest::ScratchFolder;

// The macro gives the folder of the stored documents; paths are made by adding a slash and a name,
// so it is used without one at its end.
const std::string kData = QLX_TEST_DATA;

// Tests run the program as a separate process, so its status and both streams are all there is to
// explain a failed check.
std::string Shown(const RunResult& r) {
    return "exit " + std::to_string(r.status) + "\nstdout:\n" + r.out + "stderr:\n" + r.err;
}

// Macros, so that a failure is reported at the line of the test and the ASSERT form can leave the
// test itself. The commas of an argument list do not split the macro's argument, because they
// stand inside the parentheses of RunQlx.
#define EXPECT_RUNS(result) EXPECT_EQ((result).status, 0) << Shown(result)
#define ASSERT_RUNS(result) ASSERT_EQ((result).status, 0) << Shown(result)

// The check cannot be a fatal one, since a function that returns a value may not use ASSERT. Text
// that does not parse marks the test as failed, and the caller still gets a value back.
Json ParsedJson(const std::string& text) {
    Json value;
    std::string error;
    EXPECT_TRUE(qlxhost::ParseJson(text, value, error)) << error << "\n" << text;
    return value;
}

Json ManifestOf(const std::string& folder) {
    const std::vector<uint8_t> bytes = qlxhosttest::FileBytes(folder + "/manifest.json");
    return ParsedJson(std::string(bytes.begin(), bytes.end()));
}

// The manifest's text without its "file" line, which names the document it came from.
std::string ManifestWithoutFile(const std::string& folder) {
    const std::vector<uint8_t> bytes = qlxhosttest::FileBytes(folder + "/manifest.json");
    std::string text(bytes.begin(), bytes.end());
    // Cuts from the key to the end of its line and leaves the indent and the line break, which are
    // the same in both texts compared. The key has to be there: without it the position is npos
    // and erase throws std::out_of_range.
    const size_t start = text.find("\"file\"");
    return text.erase(start, text.find('\n', start) - start);
}

// The layers' PNG files of two extractions hold the same pixels, file for file.
void ExpectSameLayers(const std::string& first, const std::string& second) {
    // The first manifest decides which files are compared, so the second folder must use the same
    // image names. A file that is only in the second one is not noticed here; the tests compare
    // the manifests for that.
    const Json manifest = ManifestOf(first);
    for (const Json& layer : manifest.at("layers")) {
        const std::string image = layer.at("image").get<std::string>();
        const Raster a = qlxhosttest::LoadPngPixels(first + "/" + image);
        const Raster b = qlxhosttest::LoadPngPixels(second + "/" + image);
        EXPECT_TRUE(a.planes == b.planes && a.width == b.width && a.height == b.height && a.alpha == b.alpha)
            << image << " differs between the extractions";
    }
}

Raster WithOpaqueAlpha(Raster raster) {
    raster.alpha = true;
    // The plane is added at the end, where alpha stands after the colour planes. One byte per
    // pixel fits 8-bit rasters, and the cast comes before the product so that it is computed in
    // size_t.
    raster.planes.emplace_back(static_cast<size_t>(raster.width) * raster.height, 255);
    return raster;
}

Raster AsRgb(Raster raster) {
    // Expects one colour plane. Two copies go in front, so grey and alpha become grey, grey, grey,
    // alpha: alpha stays last and its flag needs no change.
    std::vector<uint8_t> grey = raster.planes[0];
    raster.planes.insert(raster.planes.begin(), {grey, grey});
    raster.colourPlanes = 3;
    return raster;
}

// The document goes the full circle: create from images, info in both forms, extract, create from
// the manifest, extract again. The inputs differ in what could get lost on the way: the base has
// no alpha, the sprite has alpha and hangs over the top right, and the grey one must become RGB,
// is hidden and hangs over the bottom left.
TEST(CliRoundTrip, CreateInfoExtractAndCreateFromTheManifestKeepEveryLayer) {
    ScratchFolder f;
    const Raster base = qlxhosttest::Pattern(24, 16, 3, false, 1, 1);
    const Raster sprite = qlxhosttest::Pattern(10, 9, 3, true, 1, 2);
    const Raster grey = qlxhosttest::Pattern(12, 5, 1, true, 1, 3);
    qlxhosttest::SavePng(f / "base.png", base);
    qlxhosttest::SavePng(f / "sprite.png", sprite);
    qlxhosttest::SavePng(f / "grey.png", grey);
    // The size comes from the base image, as no --size is given. The last name reaches the program
    // as comma\, here, where the backslash keeps the comma in the name.
    ASSERT_RUNS(RunQlx({"create", "-o", f / "doc.qlx", "--dpi", "150,300", f / "base.png",
                        f / "sprite.png:name=Łódź 東京 😀,x=18,y=-3,opacity=128",
                        f / "grey.png:name=comma\\, here,x=-4,y=12,hidden"}));

    const RunResult info = RunQlx({"info", f / "doc.qlx"});
    EXPECT_RUNS(info);
    // The / that joins folder and name binds tighter than +, so the path is complete before the
    // text is added; the expectations below are built in the same way.
    EXPECT_EQ(info.out, f / "doc.qlx" + "  24x16, 8-bit RGB, 150x300 dpi, 3 layers\n");

    const RunResult json = RunQlx({"info", "--json", f / "doc.qlx"});
    ASSERT_RUNS(json);
    const Json described = ParsedJson(json.out);
    ASSERT_EQ(described.size(), 1u);
    const Json& doc = described[0];
    EXPECT_EQ(doc.at("colorModel").get<std::string>(), "rgb");
    EXPECT_EQ(doc.at("resolution").at("y").get<double>(), 300);
    const Json& layers = doc.at("layers");
    ASSERT_EQ(layers.size(), 3u);
    // Rectangles are the position plus the image's size, not cut at the document's edge: the 10x9
    // sprite at 18,-3 ends at 28,6 although the document is 24 wide, and the 12x5 grey at -4,12
    // ends at 8,17. Opacity 128 outlives the file's whole percents: it is kept as 50, which gives
    // 127.5 and rounds back to 128.
    const struct {
        const char* name;
        int left, top, right, bottom, opacity;
        bool visible;
    } want[] = {
        {"base", 0, 0, 24, 16, 255, true},
        {"Łódź 東京 😀", 18, -3, 28, 6, 128, true},
        {"comma, here", -4, 12, 8, 17, 255, false},
    };
    for (size_t i = 0; i < 3; ++i) {
        const Json& l = layers[i];
        EXPECT_EQ(l.at("name").get<std::string>(), want[i].name);
        const double place[] = {l.at("left").get<double>(), l.at("top").get<double>(), l.at("right").get<double>(),
                                l.at("bottom").get<double>(), l.at("opacity").get<double>()};
        const int wantPlace[] = {want[i].left, want[i].top, want[i].right, want[i].bottom, want[i].opacity};
        for (int k = 0; k < 5; ++k) EXPECT_EQ(place[k], wantPlace[k]) << "layer " << i << " field " << k;
        EXPECT_EQ(l.at("visible").get<bool>(), want[i].visible) << "layer " << i;
        EXPECT_EQ(l.at("kind").get<std::string>(), "raster");
        EXPECT_TRUE(l.at("hasMask").get<bool>()) << "every layer written gets a mask";
    }

    ASSERT_RUNS(RunQlx({"extract", f / "doc.qlx", "-o", f / "one"}));
    // File names are the layer's index from 0 in two digits, its name and .png. The escaped comma
    // appears as a plain one, and letters outside ASCII stay as they are.
    EXPECT_EQ(qlxhosttest::FolderEntries(f / "one"),
              std::vector<std::string>(
                  {"00-base.png", "01-Łódź 東京 😀.png", "02-comma, here.png", "manifest.json", "merged.png"}));
    // Lossless: the layers come back as they went in, alpha made opaque where there was none.
    EXPECT_TRUE(qlxhosttest::LoadPngPixels(f / "one/00-base.png").planes == WithOpaqueAlpha(base).planes);
    EXPECT_TRUE(qlxhosttest::LoadPngPixels(f / "one/01-Łódź 東京 😀.png").planes == sprite.planes);
    // The grey input had one plane and alpha; from the RGB document it comes back with three equal
    // planes and the same alpha.
    EXPECT_TRUE(qlxhosttest::LoadPngPixels(f / "one/02-comma, here.png").planes == AsRgb(grey).planes);

    ASSERT_RUNS(RunQlx({"create", "-o", f / "again.qlx", "--manifest", f / "one/manifest.json"}));
    ASSERT_RUNS(RunQlx({"extract", f / "again.qlx", "-o", f / "two"}));
    ExpectSameLayers(f / "one", f / "two");
    // Both manifests must agree in all but the line that names the source, which is doc.qlx for
    // one and again.qlx for the other.
    EXPECT_EQ(ManifestWithoutFile(f / "two"), ManifestWithoutFile(f / "one"));
    EXPECT_TRUE(qlxhosttest::LoadPngPixels(f / "one/merged.png").planes ==
                qlxhosttest::LoadPngPixels(f / "two/merged.png").planes);
}

// Text settings and numbered flags cannot be typed as layer options in these tests, so a stored
// document supplies them. The values are first checked in the manifest, because two extractions
// that both dropped them would still be equal to each other.
TEST(CliRoundTrip, TextSettingsAndFlagsOfAForeignDocumentSurvive) {
    ScratchFolder f;
    ASSERT_RUNS(RunQlx({"extract", kData + "/layers-rgb-lossless.qlx", "-o", f / "one"}));
    const Json manifest = ManifestOf(f / "one");
    const Json& layers = manifest.at("layers");
    ASSERT_EQ(layers.size(), 3u);
    ASSERT_TRUE(layers[1].contains("text"));
    const Json& text = layers[1].at("text");
    EXPECT_EQ(text.at("text").get<std::string>(), "Hello, wörld");
    EXPECT_EQ(text.at("faceName").get<std::string>(), "Courier New");
    // A half is exact in binary, so the doubles can be compared for equality.
    EXPECT_EQ(text.at("realParam3").get<double>(), -3.5);
    // JSON keys are strings, so the flag's number is looked up as text.
    EXPECT_EQ(layers[2].at("flags").at("-115").get<double>(), 1);

    ASSERT_RUNS(RunQlx({"create", "-o", f / "again.qlx", "--manifest", f / "one/manifest.json"}));
    ASSERT_RUNS(RunQlx({"extract", f / "again.qlx", "-o", f / "two"}));
    ExpectSameLayers(f / "one", f / "two");
    EXPECT_EQ(ManifestWithoutFile(f / "two"), ManifestWithoutFile(f / "one"));
}

// Each colour model gets a folder of its own. The samples are compared twice: after a plain
// conversion there and back, and after extract and create from the manifest, where the 16-bit
// image travels as a PNG beside it.
TEST(CliRoundTrip, SixteenBitImagesComeBackExactly) {
    for (int colourPlanes : {1, 3}) {
        ScratchFolder f;
        const Raster deep = qlxhosttest::Pattern(21, 13, colourPlanes, false, 2, 5);
        qlxhosttest::SavePng(f / "deep.png", deep);
        ASSERT_RUNS(RunQlx({"convert", f / "deep.png", f / "deep.qlx"}));
        const RunResult info = RunQlx({"info", f / "deep.qlx"});
        EXPECT_NE(info.out.find(colourPlanes == 3 ? "21x13, 16-bit RGB" : "21x13, 16-bit grey"), std::string::npos)
            << Shown(info);
        ASSERT_RUNS(RunQlx({"convert", f / "deep.qlx", f / "back.png"}));
        const Raster back = qlxhosttest::LoadPngPixels(f / "back.png");
        EXPECT_EQ(back.bytesPerSample, 2);
        EXPECT_TRUE(back.planes == deep.planes) << colourPlanes << " colour planes: samples differ";

        ASSERT_RUNS(RunQlx({"extract", f / "deep.qlx", "-o", f / "x"}));
        ASSERT_RUNS(RunQlx({"create", "-o", f / "again.qlx", "--manifest", f / "x/manifest.json"}));
        ASSERT_RUNS(RunQlx({"convert", f / "again.qlx", f / "again.png"}));
        EXPECT_TRUE(qlxhosttest::LoadPngPixels(f / "again.png").planes == deep.planes);

        // Quality 80 asks for lossy coding, which a 16-bit document does not take. It is the
        // option that is wrong and not the file, hence status 2.
        const RunResult lossy = RunQlx({"create", "-o", f / "lossy.qlx", "--quality", "80", f / "deep.png"});
        EXPECT_EQ(lossy.status, 2) << Shown(lossy);
        EXPECT_NE(lossy.err.find("lossless only"), std::string::npos) << Shown(lossy);
    }
}

// Lossy coding changes samples, so no pixels are compared: info must show the model and size asked
// for, and check must read every image through. The 8x8 layer at 35,20 would end at 43,28 and so
// hangs over the 40x25 document.
TEST(CliRoundTrip, GreyInputsMakeAGreyDocumentAndLossyOnesReadBack) {
    ScratchFolder f;
    qlxhosttest::SavePng(f / "a.png", qlxhosttest::Pattern(30, 20, 1, false, 1, 1));
    qlxhosttest::SavePng(f / "b.png", qlxhosttest::Pattern(8, 8, 1, true, 1, 2));
    ASSERT_RUNS(RunQlx(
        {"create", "-o", f / "grey.qlx", "--quality", "75", "--size", "40x25", f / "a.png", f / "b.png:x=35,y=20"}));
    const RunResult info = RunQlx({"info", f / "grey.qlx"});
    EXPECT_EQ(info.out, f / "grey.qlx" + "  40x25, 8-bit grey, 72x72 dpi, 2 layers\n") << Shown(info);
    EXPECT_RUNS(RunQlx({"check", f / "grey.qlx"}));
}

// A QLX document cut short, for the failure cases.
std::vector<uint8_t> CutFixture(size_t bytes) {
    // The length must be below that of the stored file. A longer one would not fail but make
    // resize add zero bytes at the end.
    std::vector<uint8_t> whole = qlxhosttest::FileBytes(kData + "/layers-rgb-lossless.qlx");
    whole.resize(bytes);
    return whole;
}

// The files fail later and later: not there, empty, another format, a broken description, then a
// cut or damage in one image. The first four stop both commands; the others have an intact
// description, so info succeeds and check alone finds the place.
TEST(CliFailures, AreNamedWithTheirFileAndCauseAndCheckNamesThePlace) {
    ScratchFolder f;
    qlxhosttest::WriteBytes(f / "empty.qlx", {});
    // A real PNG under the name of a document: the contents have to decide, not the extension.
    qlxhosttest::SavePng(f / "picture.qlx", qlxhosttest::Pattern(4, 4, 1, false, 1, 0));
    qlxhosttest::WriteBytes(f / "header-only.qlx", CutFixture(60));
    qlxhosttest::WriteBytes(f / "cut-in-layer-1.qlx", CutFixture(1700));
    qlxhosttest::WriteBytes(f / "cut-in-merged.qlx", CutFixture(2300));
    // Bytes inside the compressed rows of layer 2's image (its chunk runs from 1988 to 2144).
    std::vector<uint8_t> damaged = qlxhosttest::FileBytes(kData + "/layers-rgb-lossless.qlx");
    // XOR with a value other than zero changes every byte it touches, and the length stays the
    // same. The offsets in the file therefore still hold, and the fault shows when the rows are
    // decoded, not in the structure.
    for (size_t i = 2080; i < 2100; ++i) damaged[i] ^= 0x5A;
    qlxhosttest::WriteBytes(f / "damaged-layer-2.qlx", damaged);
    const struct {
        std::string file;
        std::string infoCause;   // what `info` says (its line needs only the description)
        std::string checkCause;  // what `check` says: the place and cause of the first fault
    } cases[] = {
        {"missing.qlx", "cannot open: No such file or directory", "cannot open: No such file or directory"},
        {"empty.qlx", "empty file, not a QLX document", "empty file, not a QLX document"},
        {"picture.qlx", "not a QLX document", "not a QLX document"},
        {"header-only.qlx", "description: ReadImageInfo failed", "description: ReadImageInfo failed"},
        {"cut-in-layer-1.qlx", "", "layer 1: StartReadPage failed"},
        {"cut-in-merged.qlx", "", "merged image"},
        {"damaged-layer-2.qlx", "", "layer 2 \"naïve\", rows 0-9: ReadRows failed"},
    };
    for (const auto& c : cases) {
        const std::string path = f / c.file;
        const RunResult info = RunQlx({"info", path});
        if (c.infoCause.empty()) {
            EXPECT_RUNS(info);
        } else {
            EXPECT_EQ(info.status, 1) << Shown(info);
            // Searching backwards from position 0 can match at the start alone, so this asks
            // whether the message begins with the text. The same form is used for the other
            // prefixes in these tests.
            EXPECT_EQ(info.err.rfind("qlx: " + path + ": " + c.infoCause, 0), 0u) << Shown(info);
        }
        const RunResult check = RunQlx({"check", path});
        EXPECT_EQ(check.status, 1) << Shown(check);
        // Only the beginning is compared: what follows the place and the failed call may say more
        // about the cause.
        EXPECT_EQ(check.err.rfind("qlx: " + path + ": " + c.checkCause, 0), 0u) << Shown(check);
    }
    // A batch goes on after a failed file, and still fails.
    const RunResult batch = RunQlx({"check", f / "missing.qlx", kData + "/layers-rgb-lossless.qlx"});
    EXPECT_EQ(batch.status, 1) << Shown(batch);
    // The whole of standard output is compared: the sound file's line is there and the failed file
    // has left nothing, its message being on the error stream.
    EXPECT_EQ(batch.out, kData + "/layers-rgb-lossless.qlx: OK (3 layers and the merged image)\n") << Shown(batch);
}

// The images of a manifest are read several at once; of several that are missing, the first
// listed is the one named, as when they were read one by one.
TEST(CliFailures, AManifestMissingSeveralImagesNamesTheFirst) {
    ScratchFolder f;
    ASSERT_RUNS(RunQlx({"extract", kData + "/layers-rgb-lossless.qlx", "-o", f / "x"}));
    // The later image is removed first, so the order of removal cannot be what puts 01 in the
    // message.
    for (const char* gone : {"x/02-naïve.png", "x/01-Łódź – 東京.png"}) ASSERT_EQ(unlink((f / gone).c_str()), 0) << gone;
    const RunResult r = RunQlx({"create", "-o", f / "again.qlx", "--manifest", f / "x/manifest.json"});
    EXPECT_EQ(r.status, 1) << Shown(r);
    EXPECT_NE(r.err.find("01-Łódź – 東京.png: cannot open: No such file or directory"), std::string::npos) << Shown(r);
    // Naming the second missing image as well would mean that reports of the parallel reads get
    // through unsorted.
    EXPECT_EQ(r.err.find("02-naïve.png"), std::string::npos) << Shown(r);
}

TEST(CliFailures, ATruncatedFileSaysWhereItsDataEnds) {
    ScratchFolder f;
    // The same cut as the one in layer 1 above. There the place and the failed call are checked,
    // here the reason behind them; the byte number is left open.
    qlxhosttest::WriteBytes(f / "cut.qlx", CutFixture(1700));
    const RunResult check = RunQlx({"check", f / "cut.qlx"});
    EXPECT_NE(check.err.find("the data ends early: a read at byte"), std::string::npos) << Shown(check);
}

// info reads only the description, but what the structure shows of damage it names all the same.
TEST(CliFailures, InfoNamesABlockPastTheEndOfATruncatedFile) {
    ScratchFolder f;
    qlxhosttest::WriteBytes(f / "cut.qlx", CutFixture(1700));
    // The damage is a message on the error stream and not a failure: the status stays 0, because
    // the description that info was asked for could be read.
    const RunResult info = RunQlx({"info", f / "cut.qlx"});
    EXPECT_RUNS(info);
    EXPECT_EQ(info.err.rfind("qlx: " + f / "cut.qlx" + ": damaged: ", 0), 0u) << Shown(info);
    EXPECT_NE(info.err.find("lies outside the file of 1700 bytes"), std::string::npos) << Shown(info);
    // The counterpart: an intact document must give no message at all, or the warning above would
    // mean nothing.
    const RunResult sound = RunQlx({"info", kData + "/layers-rgb-lossless.qlx"});
    EXPECT_EQ(sound.err, "") << Shown(sound);
}

// Every failure names its real cause; none says "Success".
TEST(CliFailures, NameTheRealCause) {
    // The cases take different ways into the files: a manifest, an image for create, and the file
    // given to dump. A folder and a missing path are told apart, since opening a folder for
    // reading can succeed and fail only later.
    ScratchFolder f;
    mkdir((f / "folder").c_str(), 0755);
    const struct {
        std::vector<std::string> args;
        const char* cause;
    } cases[] = {
        {{"create", "-o", f / "x.qlx", "--manifest", f / "folder"}, "is a folder, not a manifest"},
        {{"create", "-o", f / "x.qlx", "--manifest", f / "missing.json"}, "cannot open: No such file or directory"},
        {{"create", "-o", f / "x.qlx", f / "missing.png"}, "cannot open: No such file or directory"},
        {{"create", "-o", f / "x.qlx", f / "folder"}, "is a folder"},
        {{"dump", f / "folder"}, "is a folder"},
    };
    for (const auto& c : cases) {
        const RunResult r = RunQlx(c.args);
        EXPECT_EQ(r.status, 1) << Shown(r);
        EXPECT_NE(r.err.find(c.cause), std::string::npos) << "want \"" << c.cause << "\"\n" << Shown(r);
        // Success is the C library's text for error number 0. It would appear if a message took
        // the system's error when no system call had failed.
        EXPECT_EQ(r.err.find("Success"), std::string::npos) << Shown(r);
    }
}

// Whatever stops a save, the file that was there must keep its bytes and the folder its entries.
// That holds when the new document is written under another name and takes the old one's place
// only once it is complete. The cases stop it at different points: while writing, at the target,
// and when making the new file.
TEST(CliFailedSave, LeavesTheOldFileAsItWas) {
    ScratchFolder f;
    qlxhosttest::SavePng(f / "big.png", qlxhosttest::Pattern(64, 64, 3, true, 1, 9));
    const std::vector<uint8_t> old = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};
    mkdir((f / "out").c_str(), 0755);
    mkdir((f / "out/folder.qlx").c_str(), 0755);
    const struct {
        const char* what;
        std::string target;
        qlxhosttest::RunOptions options;
        // Permissions do not stop the superuser, so the read-only case says nothing there and is
        // left out.
        bool needsUnprivileged;
        const char* cause;
    } cases[] = {
        {"the device fills up", f / "out/doc.qlx", qlxhosttest::FileSizeLimit(3000), false, "saving: a write at byte"},
        {"the target is a folder", f / "out/folder.qlx", {}, false, "is a folder"},
        {"the folder is missing", f / "out/missing/doc.qlx", {}, false, "cannot make a file in"},
        {"the folder is read-only", f / "out/doc.qlx", {}, true, "cannot make a file in"},
    };
    for (const auto& c : cases) {
        if (c.needsUnprivileged && geteuid() == 0) continue;  // the superuser writes anywhere
        // Written anew for each case and before the folder becomes read-only. The listing is taken
        // after that; mode 0555 still allows reading the entries.
        qlxhosttest::WriteBytes(f / "out/doc.qlx", old);
        if (c.needsUnprivileged) chmod((f / "out").c_str(), 0555);
        const std::vector<std::string> before = qlxhosttest::FolderEntries(f / "out");
        const RunResult r = RunQlx({"create", "-o", c.target, f / "big.png"}, c.options);
        // The folder is made writable again before anything is checked, so that the next case and
        // the removal of the scratch folder can work in it whatever the checks say.
        chmod((f / "out").c_str(), 0755);
        EXPECT_EQ(r.status, 1) << c.what << "\n" << Shown(r);
        EXPECT_NE(r.err.find(c.cause), std::string::npos) << c.what << ": want \"" << c.cause << "\"\n" << Shown(r);
        EXPECT_EQ(qlxhosttest::FileBytes(f / "out/doc.qlx"), old) << c.what << ": the old file changed";
        EXPECT_EQ(qlxhosttest::FolderEntries(f / "out"), before) << c.what << ": a temporary file was left";
    }
}

// The names try to climb out with .., to start at the root, to be empty, to be equal and to take
// the name of the merged image.
TEST(CliExtract, StaysInsideItsFolderWhateverTheLayersAreCalled) {
    ScratchFolder f;
    qlxhosttest::SavePng(f / "p.png", qlxhosttest::Pattern(4, 4, 3, false, 1, 0));
    const std::string p = f / "p.png";
    mkdir((f / "inner").c_str(), 0755);
    ASSERT_RUNS(
        RunQlx({"create", "-o", f / "names.qlx", p + ":name=../x", p + ":name=a/b", p + ":name=", p + ":name=dup",
                p + ":name=dup", p + ":name=..", p + ":name=/etc/passwd", p + ":name=merged"}));
    // Taken after the document and the inner folder exist, so a later difference can come from
    // extract alone. The inner folder is a second level: ../x from inner/out would land in it.
    const std::vector<std::string> outside = qlxhosttest::FolderEntries(f.path());
    ASSERT_RUNS(RunQlx({"extract", f / "names.qlx", "-o", f / "inner/out"}));
    // A slash becomes an underscore, so a/b gives a_b and /etc/passwd gives _etc_passwd; a name
    // with nothing usable left, empty or .., becomes layer. The index in front keeps the two dup
    // layers apart and the layer called merged away from merged.png.
    EXPECT_EQ(
        qlxhosttest::FolderEntries(f / "inner/out"),
        std::vector<std::string>({"00-_x.png", "01-a_b.png", "02-layer.png", "03-dup.png", "04-dup.png", "05-layer.png",
                                  "06-_etc_passwd.png", "07-merged.png", "manifest.json", "merged.png"}));
    EXPECT_EQ(qlxhosttest::FolderEntries(f.path()), outside) << "extract wrote beside its folder";
    EXPECT_EQ(qlxhosttest::FolderEntries(f / "inner"), std::vector<std::string>({"out"}));
    // The manifest keeps the names as the document holds them.
    const Json manifest = ManifestOf(f / "inner/out");
    EXPECT_EQ(manifest.at("layers")[0].at("name").get<std::string>(), "../x");
    // The cleaned name is in the image entry, which is what create --manifest opens; the name
    // entry stays ../x.
    EXPECT_EQ(manifest.at("layers")[0].at("image").get<std::string>(), "00-_x.png");
}

TEST(CliUsage, WrongUsageExitsWith2AndEveryCommandHasHelp) {
    // None of the files named here is made. Status 2 therefore shows that the arguments were
    // judged before any file was opened, as a missing file would end with 1. Among them are --dpi
    // without its second number, --size without a height, and images together with a manifest.
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"frobnicate"},
        {"--bogus", "info"},
        {"info"},
        {"info", "--colour", "x.qlx"},
        {"dump"},
        {"extract"},
        {"extract", "a.qlx", "-o"},
        {"create", "a.png"},
        {"create", "-o", "x.qlx"},
        {"create", "-o", "x.qlx", "--manifest", "m.json", "a.png"},
        {"create", "-o", "x.qlx", "--quality", "0", "a.png"},
        {"create", "-o", "x.qlx", "--dpi", "72,", "a.png"},
        {"create", "-o", "x.qlx", "--size", "10", "a.png"},
        {"create", "-o", "x.qlx", "a.png:opacity=300"},
        {"create", "-o", "x.qlx", "a.png:shiny"},
        {"convert", "a.png"},
        {"check"},
    };
    for (const auto& args : wrong) {
        const RunResult r = RunQlx(args);
        std::string joined;
        for (const std::string& a : args) joined += a + " ";
        EXPECT_EQ(r.status, 2) << "qlx " << joined << "\n" << Shown(r);
        EXPECT_FALSE(r.err.empty()) << "qlx " << joined << ": no message";
    }
    for (const char* command : {"info", "dump", "extract", "create", "convert", "check", "describe"}) {
        const RunResult r = RunQlx({command, "--help"});
        EXPECT_EQ(r.status, 0) << command << "\n" << Shown(r);
        // Help that was asked for goes to standard output with status 0, while the message for
        // wrong usage goes to the error stream.
        EXPECT_EQ(r.out.rfind(std::string("usage: qlx ") + command, 0), 0u) << Shown(r);
    }
    for (const char* help : {"--help", "-h"}) {
        const RunResult general = RunQlx({help});
        EXPECT_EQ(general.status, 0);
        EXPECT_EQ(general.out.rfind("usage: qlx", 0), 0u) << Shown(general);
    }
    const RunResult shortHelp = RunQlx({"extract", "-h"});
    EXPECT_EQ(shortHelp.out.rfind("usage: qlx extract", 0), 0u) << Shown(shortHelp);
    const RunResult version = RunQlx({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("qlx ", 0), 0u) << Shown(version);
}

TEST(CliPlugin, OneThatCannotBeLoadedOrIsNoQlxPlugInIsNamed) {
    // The first path cannot be loaded at all. The second is a real library without the two entry
    // points, so it passes loading and has to be turned away afterwards. The document given is
    // intact, which leaves the plug-in as the one cause.
    const struct {
        std::string path;
        const char* cause;
    } cases[] = {
        {"/nonexistent/qlx.so", "cannot load the plug-in /nonexistent/qlx.so"},
        {QLX_PLATFORM_LIBRARY, "is not a plug-in: GetPlugInfo or GetPlugStruct is missing"},
    };
    for (const auto& c : cases) {
        const RunResult r = RunQlx({"--plugin", c.path, "info", kData + "/layers-rgb-lossless.qlx"});
        EXPECT_EQ(r.status, 1) << Shown(r);
        EXPECT_NE(r.err.find(c.cause), std::string::npos) << Shown(r);
    }
}

TEST(CliDump, PrintsTheStructureAsJsonOrText) {
    const RunResult json = RunQlx({"dump", "--json", kData + "/deep-rgb16.qlx"});
    ASSERT_RUNS(json);
    const Json tree = ParsedJson(json.out);
    // Three channels of 16 bits make 48 bits per pixel.
    EXPECT_EQ(tree.at("header").at("bitsPerPixel").get<double>(), 48);
    // Joining the kinds checks number and order of the blocks in one comparison. Each 16-bit
    // sample is split, its high and low bytes lying in separate blocks.
    std::string kinds;
    for (const Json& block : tree.at("blocks")) kinds += block.at("kind").get<std::string>() + ",";
    EXPECT_EQ(kinds, "header,directory,high bytes,low bytes,");
    const RunResult text = RunQlx({"dump", kData + "/deep-rgb16.qlx"});
    EXPECT_RUNS(text);
    EXPECT_NE(text.out.find("kind=\"high bytes\""), std::string::npos) << Shown(text);
    // Embedded JPEGs show their size, components and coding as PNGs show theirs.
    const RunResult lossy = RunQlx({"dump", kData + "/layers-grey-lossy-no-merged.qlx"});
    EXPECT_NE(lossy.out.find("embedded=\"JPEG 50 x 40, 1 component, baseline\""), std::string::npos) << Shown(lossy);
}

// Each command that could destroy an input is refused, and every file stays byte for byte.
TEST(CliDataLoss, NoCommandReplacesAnInputOrPutsOneKindOfDataUnderTheOthersName) {
    ScratchFolder f;
    qlxhosttest::SavePng(f / "p.png", qlxhosttest::Pattern(6, 5, 3, true, 1, 4));
    ASSERT_RUNS(RunQlx({"create", "-o", f / "layered.qlx", f / "p.png", f / "p.png:x=2"}));
    // The link ends in .qlx but leads to a PNG. Comparing names would let it pass as a new
    // document; only following it shows that the target is the input.
    ASSERT_EQ(symlink((f / "p.png").c_str(), (f / "link.qlx").c_str()), 0);
    ASSERT_RUNS(RunQlx({"extract", f / "layered.qlx", "-o", f / "x"}));
    const std::vector<std::string> files = {"p.png", "layered.qlx", "x/manifest.json"};
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* cause;
    } cases[] = {
        {"a document onto itself", {"convert", f / "layered.qlx", f / "layered.qlx"}, "is IN itself"},
        {"a document into a document", {"convert", f / "layered.qlx", f / "other.qlx"}, "already a QLX document"},
        {"a PNG onto itself", {"convert", f / "p.png", f / "p.png"}, "is IN itself"},
        {"a PNG into a PNG", {"convert", f / "p.png", f / "copy.png"}, "is not a QLX document"},
        {"a PNG through a link", {"convert", f / "p.png", f / "link.qlx"}, "is IN itself"},
        {"an unknown extension", {"convert", f / "p.png", f / "p.out"}, "--to qlx|png"},
        {"--to against the extension", {"convert", "--to", "qlx", f / "p.png", f / "q.png"}, "would put a QLX"},
        {"--to png into .qlx", {"convert", "--to", "png", f / "layered.qlx", f / "q.qlx"}, "would put PNG data"},
        {"create onto its input", {"create", "-o", f / "p.png", f / "p.png"}, "would receive a QLX document"},
        {"create onto its input through a link", {"create", "-o", f / "link.qlx", f / "p.png"}, "is the input"},
        {"create onto its manifest",
         {"create", "-o", f / "x/manifest.json", "--manifest", f / "x/manifest.json"},
         "is the manifest itself"},
        {"create onto a layer of its manifest",
         {"create", "-o", f / "x/00-p.qlx", "--manifest", f / "x/manifest.json"},
         "is the input"},
    };
    // The link can be made here because the table above holds only paths. It gives the layer's
    // image a .qlx name, so the extension is no reason to refuse and the manifest's images
    // themselves have to be compared with the target.
    ASSERT_EQ(symlink((f / "x/00-p.png").c_str(), (f / "x/00-p.qlx").c_str()), 0);
    // The bytes are kept from before the first command and compared after each one, so the message
    // names the command that changed a file.
    std::vector<std::vector<uint8_t>> before;
    for (const std::string& file : files) before.push_back(qlxhosttest::FileBytes(f / file));
    const std::vector<uint8_t> layer = qlxhosttest::FileBytes(f / "x/00-p.png");
    for (const auto& c : cases) {
        const RunResult r = RunQlx(c.args);
        EXPECT_EQ(r.status, 2) << c.what << "\n" << Shown(r);
        EXPECT_NE(r.err.find(c.cause), std::string::npos) << c.what << ": want \"" << c.cause << "\"\n" << Shown(r);
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(qlxhosttest::FileBytes(f / files[i]), before[i]) << c.what << ": " << files[i] << " changed";
        }
        EXPECT_EQ(qlxhosttest::FileBytes(f / "x/00-p.png"), layer) << c.what << ": the layer's image changed";
    }
    // --to decides for an extension that says nothing; - is standard output.
    EXPECT_RUNS(RunQlx({"convert", "--to", "qlx", f / "p.png", f / "p.out"}));
    // That info reads the file shows it holds a document although its extension says nothing.
    EXPECT_RUNS(RunQlx({"info", f / "p.out"}));
    const RunResult out = RunQlx({"convert", f / "layered.qlx", "-"});
    ASSERT_RUNS(out);
    // Standard output holds the PNG itself, so any extra text written there would spoil the file.
    // Its pixels must be those of the extracted merged image.
    qlxhosttest::WriteBytes(f / "stdout.png", std::vector<uint8_t>(out.out.begin(), out.out.end()));
    EXPECT_TRUE(qlxhosttest::LoadPngPixels(f / "stdout.png").planes ==
                qlxhosttest::LoadPngPixels(f / "x/merged.png").planes);
    // PNG data never goes to a terminal.
    qlxhosttest::RunOptions terminal;
    terminal.outputIsTerminal = true;
    const RunResult shown = RunQlx({"convert", f / "layered.qlx", "-"}, terminal);
    EXPECT_EQ(shown.status, 2) << Shown(shown);
    EXPECT_NE(shown.err.find("standard output is a terminal"), std::string::npos) << Shown(shown);
    // The refusal has to come before the first byte is written.
    EXPECT_EQ(shown.out, "");
}

// The file keeps opacity in percent: whatever is asked, extract and create --manifest give back
// the same file, and the merged image is composed from what the file keeps.
TEST(CliOpacity, EveryOpacityComesBackAsTheSameDocumentByteForByte) {
    ScratchFolder f;
    qlxhosttest::SavePng(f / "base.png", qlxhosttest::Pattern(4, 4, 3, false, 1, 1));
    qlxhosttest::SavePng(f / "top.png", qlxhosttest::Pattern(4, 4, 3, true, 1, 2));
    std::vector<std::string> args = {"create", "-o", f / "all.qlx", f / "base.png"};
    // The base is layer 0, so opacity n belongs to layer n + 1 and the document has 257 layers.
    for (int opacity = 0; opacity < 256; ++opacity) args.push_back(f / "top.png:opacity=" + std::to_string(opacity));
    const RunResult created = RunQlx(args);
    ASSERT_RUNS(created);
    // Whole percents leave 101 values for the 256 that can be asked, so 101 come back unchanged
    // and 155 do not: the first is opacity 1, which is 0.4 percent and kept as 0, and 154 more
    // follow.
    EXPECT_NE(created.err.find("opacity in whole percent: layer 2's opacity 1 is kept as 0 (and 154 more)"),
              std::string::npos)
        << Shown(created);
    ASSERT_RUNS(RunQlx({"extract", f / "all.qlx", "-o", f / "x"}));
    ASSERT_RUNS(RunQlx({"create", "-o", f / "again.qlx", "--manifest", f / "x/manifest.json"}));
    // Equal bytes need both steps to agree: the opacity that extract writes into the manifest must
    // lead create back to the same percent, and the merged image must not depend on the value
    // first asked for.
    EXPECT_EQ(qlxhosttest::FileBytes(f / "again.qlx"), qlxhosttest::FileBytes(f / "all.qlx"));
    ASSERT_RUNS(RunQlx({"extract", f / "again.qlx", "-o", f / "y"}));
    EXPECT_EQ(ManifestWithoutFile(f / "y"), ManifestWithoutFile(f / "x"));
}

// With --progress, every line names the file and the phase, with the share of its rows done.
TEST(CliProgress, LinesNameTheFileThePhaseAndItsShare) {
    ScratchFolder f;
    qlxhosttest::SavePng(f / "a.png", qlxhosttest::Pattern(700, 500, 3, true, 1, 1));
    const RunResult r = RunQlx({"--progress", "create", "-o", f / "p.qlx", f / "a.png", f / "a.png:x=3"});
    ASSERT_RUNS(r);
    // Share and seconds are optional, since a phase may have neither yet. Layers are counted from
    // 1 here, as in layer 1 of 2, while the lines of extract below use the index from 0. The last
    // alternative lets the closing summary through.
    const std::regex line("(" + f / "p.qlx" +
                          ": (loading images|(verifying: )?(reading|writing) (layer [12] of 2|the merged image))"
                          "(  [0-9]{1,3}%)?(  \\([0-9]+ s\\))?|qlx: wrote .*)");
    std::istringstream lines(r.err);
    std::string text;
    // The first line is taken out and compared whole; the loop then checks the rest against the
    // pattern.
    std::getline(lines, text);
    EXPECT_EQ(text, f / "p.qlx: loading images") << Shown(r);
    while (std::getline(lines, text)) EXPECT_TRUE(std::regex_match(text, line)) << text;

    const RunResult extracted = RunQlx({"--progress", "extract", f / "p.qlx", "-o", f / "x"});
    ASSERT_RUNS(extracted);
    const std::regex written("(" + f / "p.qlx" + ": writing PNGs: (layer [01] \"a\"|merged image)  [0-9]{1,3}%(  \\([0-9]+ s\\))?|qlx: extracted .*)");
    std::istringstream extractLines(extracted.err);
    while (std::getline(extractLines, text)) EXPECT_TRUE(std::regex_match(text, written)) << text;
    // The pattern would accept the lines in any order, so this fixes that the first one is about
    // layer 0.
    EXPECT_EQ(extracted.err.rfind(f / "p.qlx: writing PNGs: layer 0 \"a\"  ", 0), 0u) << Shown(extracted);
}

// The image is what does not fit, so the refusal has status 1 and its message offers the way out.
// With --depth 8 the alpha can be kept, as the document then has a layer. Asking for --depth 16 is
// an error of usage and gives 2.
TEST(CliDepth, ASixteenBitImageWithAlphaNeedsDepth8) {
    ScratchFolder f;
    qlxhosttest::SavePng(f / "deep.png", qlxhosttest::Pattern(5, 4, 3, true, 2, 1));
    const RunResult refused = RunQlx({"convert", f / "deep.png", f / "deep.qlx"});
    EXPECT_EQ(refused.status, 1) << Shown(refused);
    EXPECT_NE(refused.err.find("holds one image without alpha"), std::string::npos) << Shown(refused);
    EXPECT_NE(refused.err.find("--depth 8"), std::string::npos) << Shown(refused);
    ASSERT_RUNS(RunQlx({"convert", "--depth", "8", f / "deep.png", f / "deep.qlx"}));
    const RunResult info = RunQlx({"info", f / "deep.qlx"});
    EXPECT_NE(info.out.find("5x4, 8-bit RGB, 72x72 dpi, 1 layer\n"), std::string::npos) << Shown(info);
    const RunResult wrong = RunQlx({"create", "--depth", "16", "-o", f / "x.qlx", f / "deep.png"});
    EXPECT_EQ(wrong.status, 2) << Shown(wrong);
}

TEST(CliNames, NamesFromFileNamesBecomeUtf8AndNamesGivenMustBeUtf8) {
    ScratchFolder f;
    // The byte FF occurs in no UTF-8 text. The escape ends before the i, which is no hexadecimal
    // digit, so the name is f, that byte and ile.
    const std::string bad = f / "f\xFFile.png";
    qlxhosttest::SavePng(bad, qlxhosttest::Pattern(3, 3, 1, false, 1, 0));
    ASSERT_RUNS(RunQlx({"create", "-o", f / "a.qlx", bad}));
    const RunResult json = RunQlx({"info", "--json", f / "a.qlx"});
    ASSERT_RUNS(json);
    // EF BF BD is U+FFFD, the replacement character: the one bad byte becomes one such character
    // and the letters around it stay.
    EXPECT_EQ(ParsedJson(json.out)[0].at("layers")[0].at("name").get<std::string>(), "f\xEF\xBF\xBDile");
    // A name that was typed is refused and not repaired. The image a.qlx.png does not exist, so
    // status 2 also shows that the name is judged before the file is opened.
    const RunResult refused = RunQlx({"create", "-o", f / "b.qlx", f / "a.qlx.png:name=f\xFFile"});
    EXPECT_EQ(refused.status, 2) << Shown(refused);
    EXPECT_FALSE(std::ifstream(f / "b.qlx").good());
    // A document's own file name that is not UTF-8 still gives valid JSON.
    ASSERT_EQ(rename((f / "a.qlx").c_str(), (f / "d\xFE.qlx").c_str()), 0);
    const RunResult named = RunQlx({"info", "--json", f / "d\xFE.qlx"});
    ASSERT_RUNS(named);
    // The file itself keeps its odd byte on disk; only the text put into the JSON is repaired,
    // since JSON must be valid Unicode.
    EXPECT_EQ(ParsedJson(named.out)[0].at("file").get<std::string>(), f / "d\xEF\xBF\xBD.qlx");
}

TEST(CliExtract, NeverMixesTwoDocumentsInOneFolder) {
    ScratchFolder f;
    qlxhosttest::SavePng(f / "p.png", qlxhosttest::Pattern(4, 4, 3, false, 1, 0));
    ASSERT_RUNS(RunQlx({"create", "-o", f / "three.qlx", f / "p.png:name=a", f / "p.png:name=b", f / "p.png:name=c"}));
    ASSERT_RUNS(RunQlx({"create", "-o", f / "one.qlx", f / "p.png:name=z"}));
    ASSERT_RUNS(RunQlx({"extract", f / "three.qlx", "-o", f / "out"}));
    const std::vector<std::string> three = qlxhosttest::FolderEntries(f / "out");
    // The folder already holds an extraction, so without --overwrite the command is refused as
    // wrong usage and the listing must not change.
    const RunResult refused = RunQlx({"extract", f / "one.qlx", "-o", f / "out"});
    EXPECT_EQ(refused.status, 2) << Shown(refused);
    EXPECT_NE(refused.err.find("--overwrite"), std::string::npos) << Shown(refused);
    EXPECT_EQ(qlxhosttest::FolderEntries(f / "out"), three);
    const RunResult replaced = RunQlx({"extract", "--overwrite", f / "one.qlx", "-o", f / "out"});
    ASSERT_RUNS(replaced);
    EXPECT_NE(replaced.err.find(": 1 layer, the merged image"), std::string::npos) << Shown(replaced);
    // Three layers were there before and one is now. Files 01-b.png and 02-c.png must be gone, or
    // a reader of the folder would take them for layers of the new document.
    EXPECT_EQ(qlxhosttest::FolderEntries(f / "out"),
              std::vector<std::string>({"00-z.png", "manifest.json", "merged.png"}));
    // A failed extraction leaves the folder as it was and nothing beside it.
    const RunResult failed = RunQlx({"extract", "--overwrite", f / "p.png", "-o", f / "out"});
    EXPECT_EQ(failed.status, 1) << Shown(failed);
    EXPECT_EQ(qlxhosttest::FolderEntries(f / "out"),
              std::vector<std::string>({"00-z.png", "manifest.json", "merged.png"}));
    EXPECT_EQ(qlxhosttest::FolderEntries(f.path()),
              std::vector<std::string>({"one.qlx", "out", "p.png", "three.qlx"}));
}

// A write that fails names the system's cause, and no folder is left behind.
TEST(CliExtract, AFailedWriteNamesItsCauseAndLeavesNoFolder) {
    ScratchFolder f;
    // Large enough that the layer's PNG passes the limit however well it compresses.
    qlxhosttest::SavePng(f / "p.png", qlxhosttest::Pattern(256, 256, 3, false, 1, 9));
    ASSERT_RUNS(RunQlx({"create", "-o", f / "doc.qlx", f / "p.png"}));
    qlxhosttest::RunOptions full;
    // The limit holds for the extraction alone; the document itself was created without one.
    full.fileSizeLimit = 2000;
    const RunResult r = RunQlx({"extract", f / "doc.qlx", "-o", f / "out"}, full);
    EXPECT_EQ(r.status, 1) << Shown(r);
    // This is the system's text for EFBIG, the error of a write past the size limit.
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << Shown(r);
    // Neither the folder asked for nor a temporary one may remain.
    EXPECT_EQ(qlxhosttest::FolderEntries(f.path()), std::vector<std::string>({"doc.qlx", "p.png"}));
}

// A document whose last layer's rows are damaged still gives its other images.
TEST(CliExtract, WritesTheIntactImagesOfAPartlyDamagedDocument) {
    ScratchFolder f;
    std::vector<uint8_t> damaged = qlxhosttest::FileBytes(kData + "/layers-rgb-lossless.qlx");
    // The bytes lie in the compressed rows of layer 2, so the other layers and the merged image,
    // which has data of its own, can still be decoded.
    for (size_t i = 2080; i < 2100; ++i) damaged[i] ^= 0x5A;
    qlxhosttest::WriteBytes(f / "damaged.qlx", damaged);
    const RunResult r = RunQlx({"extract", f / "damaged.qlx", "-o", f / "out"});
    // The folder is kept, but the status is 1, so a script does not take the extraction for a
    // complete one.
    EXPECT_EQ(r.status, 1) << Shown(r);
    EXPECT_NE(r.err.find("not extracted, damaged: layer 2 \"naïve\""), std::string::npos) << Shown(r);
    const std::vector<std::string> entries = qlxhosttest::FolderEntries(f / "out");
    EXPECT_EQ(entries, std::vector<std::string>({"00-Sky.png", "01-Łódź – 東京.png", "manifest.json", "merged.png"}))
        << Shown(r);
}

// Whether `folder` holds a temporary entry of a save or extraction; for a temporary folder, only
// once something has been written into it.
bool HoldsTemporaryWork(const std::string& folder) {
    for (const std::string& entry : qlxhosttest::FolderEntries(folder)) {
        // The mark comes from the program's own header, so the test goes on finding the temporary
        // entries if it is changed there.
        if (entry.find(qlxhost::kTemporaryMark) == std::string::npos) continue;
        const std::string path = folder + "/" + entry;
        if (qlxhost::KindOfPath(path) != qlxhost::PathKind::Folder || !qlxhosttest::FolderEntries(path).empty()) {
            return true;
        }
    }
    return false;
}

// Runs qlx with `args` and sends it `signal` as soon as its temporary work shows in `folder`.
RunResult KilledWhileWorking(const std::vector<std::string>& args, const std::string& folder, int signal,
                             bool& caught) {
    qlxhosttest::RunOptions options;
    // RunQlx calls this with the child's process number while the child runs. The result goes out
    // through caught, which is true only if the signal was sent after temporary work had been
    // seen.
    options.whileRunning = [&](int child) {
        caught = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Signal 0 delivers nothing and only asks whether the process exists. The deadline ends
        // the wait if the work never shows; it uses the steady clock, which a change of the system
        // time does not move.
        while (std::chrono::steady_clock::now() < deadline && kill(child, 0) == 0) {
            if (HoldsTemporaryWork(folder)) {
                caught = kill(child, signal) == 0;
                return;
            }
            // A short pause, as the temporary work is there only while the command runs and a long
            // one could miss it.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    return RunQlx(args, options);
}

TEST(CliSignals, EachOneEndsASaveOrAnExtractionWithoutLeavingItsTemporaryFiles) {
    ScratchFolder f;
    // Large enough that saving and extracting take a while, so the signal can arrive in the middle
    // of the work.
    qlxhosttest::SavePng(f / "big.png", qlxhosttest::Pattern(2500, 2500, 3, false, 1, 3));
    mkdir((f / "out").c_str(), 0755);
    // The document to extract lies outside the watched folder, which is therefore empty when each
    // run starts.
    ASSERT_RUNS(RunQlx({"create", "-o", f / "big.qlx", f / "big.png", f / "big.png"}));
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        const struct {
            const char* what;
            std::vector<std::string> args;
        } runs[] = {
            {"a save", {"create", "-o", f / "out/doc.qlx", f / "big.png"}},
            {"an extraction", {"extract", f / "big.qlx", "-o", f / "out/folder"}},
        };
        for (const auto& run : runs) {
            SCOPED_TRACE(std::string(run.what) + " and signal " + std::to_string(signal));
            bool caught = false;
            const RunResult r = KilledWhileWorking(run.args, f / "out", signal, caught);
            // Fatal, because the checks below prove nothing about cleaning up if the signal was
            // never sent during the work.
            ASSERT_TRUE(caught) << "the work ended before it showed: " << Shown(r);
            // The program has to remove its files and still die by the signal, not exit with a
            // status of its own, so that a shell sees that it was interrupted.
            EXPECT_EQ(r.signal, signal) << "ends by its signal, as it would have: " << Shown(r);
            // The empty folder matters to the next run as well: a leftover would be taken for its
            // temporary work, and the signal would be sent too early.
            EXPECT_EQ(qlxhosttest::FolderEntries(f / "out"), std::vector<std::string>()) << "nothing left behind";
        }
    }
}

TEST(CliBudget, ADocumentOverALimitIsRefusedBeforeDecodingUnlessTheOptionRaisesIt) {
    ScratchFolder f;
    qlxhosttest::SavePng(f / "p.png", qlxhosttest::Pattern(100, 100, 3, false, 1, 0));
    ASSERT_RUNS(RunQlx({"create", "-o", f / "two.qlx", f / "p.png", f / "p.png"}));
    // Two layers of 10,000 pixels, each with its mask, and the merged image: 50,000 pixels.
    const struct {
        // The limits are inclusive: 50000 lets the document through and 49999 does not, just as
        // --max-layers 2 accepts two layers. The options may stand before or after the command,
        // and a limit of 0 is wrong usage.
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"check", "--max-pixels", "49999", f / "two.qlx"}, 1,
         "two.qlx: refused before decoding: its images declare more than 49999 pixels, the limit (--max-pixels N "
         "raises it)"},
        {{"--max-pixels", "50000", "check", f / "two.qlx"}, 0, "OK (2 layers"},
        {{"info", "--max-layers", "1", f / "two.qlx"}, 1,
         "refused before decoding: 2 layers, more than the limit of 1 (--max-layers N raises it)"},
        {{"extract", "--max-layers", "1", f / "two.qlx", "-o", f / "out"}, 1, "more than the limit of 1"},
        {{"convert", "--max-pixels", "100", f / "two.qlx", f / "x.png"}, 1, "--max-pixels N raises it"},
        {{"info", "--max-layers", "2", f / "two.qlx"}, 0, "2 layers"},
        {{"check", "--max-pixels", "0", f / "two.qlx"}, 2, "--max-pixels"},
    };
    for (const auto& c : cases) {
        const RunResult r = RunQlx(c.args);
        EXPECT_EQ(r.status, c.status) << Shown(r);
        // A refusal is on the error stream and a result on standard output, so both are searched
        // as one text.
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << Shown(r);
    }
    // Neither the folder nor the PNG of the refused commands may have been begun.
    EXPECT_EQ(qlxhosttest::FolderEntries(f.path()), std::vector<std::string>({"p.png", "two.qlx"}));
}

TEST(CliOutOfMemory, IsAnErrorOfThatFileAndTheBatchGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers map far more than any address-space limit allows";
#else
    ScratchFolder f;
    qlxhosttest::SavePng(f / "big.png", qlxhosttest::Pattern(4000, 4000, 3, false, 1, 5));
    ASSERT_RUNS(RunQlx({"create", "-o", f / "big.qlx", f / "big.png"}));
    qlxhosttest::RunOptions limited;
    // 50 MiB are 52,428,800 bytes, and the merged image alone has 4000 x 4000 x 3 = 48,000,000
    // bytes of samples. What is left does not hold the program and its libraries too, while the
    // small stored document still fits.
    limited.addressSpace = int64_t{50} << 20;
    const RunResult converted = RunQlx({"convert", f / "big.qlx", f / "big-again.png"}, limited);
    EXPECT_EQ(converted.status, 1) << Shown(converted);
    EXPECT_NE(converted.err.find("big.qlx: out of memory while reading the merged image"), std::string::npos)
        << Shown(converted);
    // Both files go through one process: after running out of memory on the first it must give
    // back what it held, or the second could not be read.
    const RunResult checked = RunQlx({"check", f / "big.qlx", kData + "/layers-rgb-lossless.qlx"}, limited);
    EXPECT_EQ(checked.status, 1) << Shown(checked);
    EXPECT_NE(checked.out.find("layers-rgb-lossless.qlx: OK"), std::string::npos) << Shown(checked);
#endif
}

TEST(CliExtract, RefusesAFolderThatIsALink) {
    ScratchFolder f;
    mkdir((f / "real").c_str(), 0755);
    // The target is relative, so it is resolved from the folder the link lies in.
    ASSERT_EQ(symlink("real", (f / "link").c_str()), 0);
    const RunResult r = RunQlx({"extract", kData + "/layers-rgb-lossless.qlx", "-o", f / "link"});
    EXPECT_EQ(r.status, 1) << Shown(r);
    EXPECT_NE(r.err.find("link: is a symbolic link"), std::string::npos) << Shown(r);
    // The folder behind the link must stay empty: the refusal comes before anything is written
    // through it.
    EXPECT_EQ(qlxhosttest::FolderEntries(f / "real"), std::vector<std::string>());
}

}  // namespace
