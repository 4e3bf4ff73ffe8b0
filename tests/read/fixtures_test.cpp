// The foreign fixtures, laid out by an independent writer, read exactly as their expected.json
// says: description, resolution, every layer's place, name, opacity, visibility, properties and
// text settings, and the SHA-256 of every plane's samples.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>

#include "platform/pltfm/zelPltfm.h"
#include "tests/read/json.h"
#include "tests/read/reader.h"
#include "tests/support/sha256.h"

namespace {

using qlxread::Json;
using qlxread::Planes;
using qlxread::Reader;
using qlxread::Reports;

// Binary mode keeps the bytes unchanged on platforms that translate line ends. A file that cannot
// be opened gives an empty string, which for expected.json the parser then rejects.
std::string ReadFile(const std::string& name) {
    std::ifstream file(std::string(QLX_TEST_DATA) + "/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// The file is parsed once, at the first call, and the result is shared by all tests in the
// process. A parse error is therefore reported in whichever test asks first.
const Json& Expected() {
    static const Json expected = [] {
        Json value;
        std::string error;
        if (!qlxread::ParseJson(ReadFile("expected.json"), &value, &error)) ADD_FAILURE() << "expected.json: " << error;
        return value;
    }();
    return expected;
}

void ExpectPageFields(const Json& want, const PageInfo& page, const std::string& where) {
    const std::map<std::string, int32_t> have = {
        {"pageKind", page.pageKind}, {"channelCount", page.channelCount},
        {"hasAlpha", page.hasAlpha}, {"left", page.left},
        {"top", page.top},           {"right", page.right},
        {"bottom", page.bottom},     {"visible", page.visible},
        {"opacity", page.opacity},
    };
    // Only fields named in the JSON are compared, so a fixture may leave out what it does not want
    // to fix. Keys such as name or planes are not in this map and are checked by the callers.
    for (const auto& [key, value] : have) {
        if (want.has(key)) {
            EXPECT_EQ(value, want[key].integer()) << where << ": " << key;
        }
    }
}

void ExpectPlanes(const Json& want, const Planes& planes, const std::string& where) {
    // The JSON decides how many planes are checked: entry p holds the digest of plane p, and
    // planes beyond the list are not looked at.
    for (size_t p = 0; p < want.array.size(); ++p) {
        EXPECT_EQ(qlxtest::Sha256Hex(planes.Samples(static_cast<int32_t>(p))), want[p].string)
            << where << ": plane " << p;
    }
}

void ExpectText(const Json& want, const TextLayerInfo& info, const std::string& where) {
    std::u16string face;
    // The face name is a fixed array of 32 units that may be full without a terminator, so the
    // loop stops at a zero or after 32 units, whichever comes first.
    for (int i = 0; i < 32 && info.font.faceName[i] != 0; ++i) face += static_cast<char16_t>(info.font.faceName[i]);
    EXPECT_TRUE(face == qlxread::Utf16(want["faceName"].string)) << where << ": faceName";
    ASSERT_NE(info.text, 0u) << where;
    // The text arrives as a heap handle, not a pointer. It has to be locked to be read, and the
    // pointer is used only until the unlock after the comparison.
    const uint16_t* units = static_cast<const uint16_t*>(zelHeapLock(0, info.text, 0));
    EXPECT_TRUE(qlxread::Units(units) == qlxread::Utf16(want["text"].string)) << where << ": text";
    zelHeapUnlock(0, info.text, 0);
    EXPECT_EQ(info.textLength, want["textLength"].integer()) << where;
    // This value and the realParam values are compared exactly, without a tolerance, because they
    // should come out of the file unchanged.
    EXPECT_EQ(info.wholeParam, want["wholeParam"].number) << where;
    EXPECT_EQ(info.modeCode, want["modeCode"].integer()) << where;
    EXPECT_EQ(info.modeFlag, want["modeFlag"].integer()) << where;
    // Separately named fields are gathered into arrays so that they can be compared by index with
    // the JSON lists. The order here must match the order in expected.json; index 0 is textParam1.
    const int32_t params[] = {info.textParam1, info.textParam2, info.textParam3, info.textParam4, info.textParam5,
                              info.textParam6, info.textParam7, info.textParam8, info.textParam9};
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ(params[i], want["textParams"][i].integer()) << where << ": textParam" << i + 1;
    EXPECT_EQ(info.extraParam1, want["extraParams"][0].integer()) << where;
    EXPECT_EQ(info.extraParam2, want["extraParams"][1].integer()) << where;
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(info.realParam[i], want["realParams"][i].number) << where << ": realParam" << i + 1;
    const int32_t fontInts[] = {info.font.height, info.font.width, info.font.escapement, info.font.orientation,
                                info.font.weight};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(fontInts[i], want["fontInts"][i].integer()) << where << ": font integer " << i;
    const uint8_t fontBytes[] = {info.font.italic,  info.font.underline,     info.font.strikeOut,
                                 info.font.charSet, info.font.outPrecision,  info.font.clipPrecision,
                                 info.font.quality, info.font.pitchAndFamily};
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(fontBytes[i], want["fontBytes"][i].integer()) << where << ": font byte " << i;
}

void ExpectProperties(const Json& want, Reader& r, const std::string& where) {
    Reports reports;
    r.EnumProperties(&reports);
    ASSERT_GE(reports.calls.size(), 2u) << where;
    // Reports are identified by their position: the first belongs to key p107, the second to p115,
    // and a text report, if there is one, comes third.
    for (const auto& [key, call] : {std::pair<const char*, size_t>{"p107", 0}, {"p115", 1}}) {
        if (want.has(key)) {
            EXPECT_EQ(reports.Word(call), want[key].integer()) << where << ": " << key;
        }
    }
    // The count is checked in both directions, so a text report for a layer whose JSON has no text
    // fails as well.
    EXPECT_EQ(reports.calls.size(), want.has("text") ? 3u : 2u) << where << ": text reported";
    if (reports.calls.size() != 3) return;
    TextLayerInfo info;
    // The report holds the record as plain bytes, which need not be aligned for TextLayerInfo, so
    // it is copied out before its fields are used.
    std::memcpy(&info, reports.calls[2].value.data(), sizeof info);
    if (want.has("text")) ExpectText(want["text"], info, where);
    // The receiver of the report owns the text handle. It is freed even when no text was expected,
    // and an assertion that ends ExpectText early still returns to this point.
    zelHeapFree(0, info.text);
}

// Follows the order of a host's read: open, description, resolution, each layer from start to end,
// then the merged image. The assertions end the function early where later steps would depend on a
// failed one.
void ExpectDocument(const std::string& name) {
    const Json& want = Expected()[name];
    std::string bytes = ReadFile(name);
    Reader r(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_NE(r.session(), nullptr) << name;
    ASSERT_EQ(r.Open(), 1) << name;

    const ImageInfo& info = r.info();
    const std::map<std::string, int32_t> described = {
        {"formatId", info.formatId},
        {"pageCount", info.pageCount},
        {"colorModel", info.colorModel},
        {"bitsPerChannel", info.bitsPerChannel},
        {"channelCount", info.channelCount},
        {"width", info.width},
        {"height", info.height},
    };
    // An unknown key makes at() throw, so a misspelt field in imageInfo fails the test instead of
    // being skipped.
    for (const auto& [key, value] : want["imageInfo"].object)
        EXPECT_EQ(described.at(key), value.integer()) << name << ": " << key;
    Reports resolution;
    r.EnumParams(&resolution);
    EXPECT_EQ(resolution.Word(0), want["resolution"][0].integer()) << name << ": 14001";
    EXPECT_EQ(resolution.Word(1), want["resolution"][1].integer()) << name << ": 14002";
    // Samples take whole bytes: 8 bits per channel give 1 and 16 bits give 2. The plane buffers
    // are sized with this number.
    int32_t sampleBytes = info.bitsPerChannel / 8;

    if (want.has("layers")) {
        // StartPage takes no index and moves through the layers in file order, so the JSON list
        // must have the same order and each layer must be ended before the next one starts.
        for (size_t i = 0; i < want["layers"].array.size(); ++i) {
            const Json& layer = want["layers"][i];
            std::string where = name + " layer " + std::to_string(i);
            PageInfo page{};
            ASSERT_EQ(r.StartPage(&page), 1) << where;
            EXPECT_TRUE(qlxread::Units(page.name) == qlxread::Utf16(layer["name"].string)) << where << ": name";
            ExpectPageFields(layer, page, where);
            Planes planes(page, sampleBytes);
            ASSERT_TRUE(ReadAll(r, planes, 7)) << where;
            if (layer.has("planes")) ExpectPlanes(layer["planes"], planes, where);
            if (layer.has("alphaPlane")) {
                // The alpha samples are in the last plane, so with a channelCount of 4 this is
                // plane 3.
                EXPECT_EQ(qlxtest::Sha256Hex(planes.Samples(page.channelCount - 1)), layer["alphaPlane"].string)
                    << where << ": alpha";
            }
            // Properties are asked for before EndPage, while the layer is still the current one.
            ExpectProperties(layer, r, where);
            r.EndPage();
        }
    }
    const Json& merged = want["merged"];
    PageInfo page{};
    ASSERT_EQ(r.StartImage(&page), 1) << name << ": merged image";
    ExpectPageFields(merged, page, name + " merged");
    // Where the JSON names a record, a layer record supplies the merged image, and the reader's
    // current index tells which one was chosen.
    if (merged.has("fromRecord")) {
        EXPECT_EQ(r.CurrentIndex(), merged["fromRecord"].integer()) << name << ": the record standing in";
    }
    Planes planes(page, sampleBytes);
    ASSERT_TRUE(ReadAll(r, planes, 7)) << name << ": merged rows";
    if (merged.has("planes")) ExpectPlanes(merged["planes"], planes, name + " merged");
}

// The count ties expected.json to the three tests below; a new fixture needs its entry, its test
// and a higher number here.
TEST(ForeignFixtures, ExpectedJsonNamesEveryFixture) { EXPECT_EQ(Expected().object.size(), 3u); }

TEST(ForeignFixtures, LayeredRgbLossless) { ExpectDocument("layers-rgb-lossless.qlx"); }
TEST(ForeignFixtures, LayeredGreyLossyWithoutMergedImage) { ExpectDocument("layers-grey-lossy-no-merged.qlx"); }
TEST(ForeignFixtures, SixteenBitRgb) { ExpectDocument("deep-rgb16.qlx"); }

}  // namespace
