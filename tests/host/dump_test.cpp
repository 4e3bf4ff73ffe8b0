// The structure dump reads a file by its offsets alone: it shows every block of a sound file and
// names, without following, whatever points outside a damaged one.
#include <gtest/gtest.h>

#include "format/bytes.h"
#include "format/container.h"
#include "host/files/dump.h"
#include "tests/host/host_test_support.h"

namespace {

using qlxhost::Json;

// The offsets, sizes and texts expected below belong to this exact file of 2532 bytes. If the
// fixture is regenerated, they have to be worked out again.
const std::string kFixture = std::string(QLX_TEST_DATA) + "/layers-rgb-lossless.qlx";

// Puts a comma after each kind, the last included, which is why the expected list ends in one.
std::string Kinds(const Json& tree) {
    std::string kinds;
    for (const Json& block : tree.at("blocks")) kinds += block.at("kind").get<std::string>() + ",";
    return kinds;
}

TEST(HostDump, ShowsEveryBlockOfASoundFileInFileOrder) {
    Json tree;
    std::string error;
    ASSERT_TRUE(qlxhost::DumpStructure(kFixture, tree, error)) << error;
    EXPECT_EQ(tree.at("header").at("layerCount").get<double>(), 3);
    EXPECT_EQ(tree.at("directory").size(), 3u);
    EXPECT_EQ(Kinds(tree),
              "header,directory,name,layer image,mask,text,name,layer image,mask,name,layer image,mask,merged image,");
    // Starts below zero so that a block at offset 0 passes. Equal neighbouring offsets pass too,
    // as only a step backwards breaks the order.
    double last = -1;
    for (const Json& block : tree.at("blocks")) {
        EXPECT_GE(block.at("offset").get<double>(), last) << "blocks out of order";
        last = block.at("offset").get<double>();
    }
    const std::vector<Json>& names = tree.at("names");
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0].at("text").get<std::string>(), "Sky");
    EXPECT_EQ(names[1].at("text").get<std::string>(), "Łódź – 東京");
    // This name is stored with encoding 0, yet its text must come out of the dump as the same
    // UTF-8 as the others.
    EXPECT_EQ(names[2].at("encoding").get<double>(), 0);
    EXPECT_EQ(names[2].at("text").get<std::string>(), "naïve");
    ASSERT_EQ(tree.at("textChunks").size(), 1u);
    const Json& text = tree.at("textChunks")[0];
    EXPECT_EQ(text.at("unicodeText").at("text").get<std::string>(), "Hello, wörld");
    EXPECT_EQ(text.at("textExtra").at("unicodeFaceName").get<std::string>(), "Courier New");
    EXPECT_TRUE(tree.at("problems").empty());
    // The text form is made from the same tree. Its [3] counts blocks from 0: header, directory,
    // name, then the layer image. The offset follows from the name block at 192: 8 bytes of
    // header, 3 bytes of "Sky", then the next 4-byte boundary, 204.
    const std::string printed = qlxhost::StructureText(tree);
    EXPECT_NE(printed.find("[3] offset=204 kind=\"layer image\" record=0 headerSize=16 chunkKind=1 "
                           "embedded=\"PNG 64 x 48, 8-bit, colour type 2\""),
              std::string::npos)
        << printed;
}

TEST(HostDump, NamesWhatPointsOutsideADamagedFile) {
    const std::vector<uint8_t> sound = qlxhosttest::FileBytes(kFixture);
    // Gives a copy of the sound file with a single 32-bit word overwritten, so that each case has
    // one known cause. Negative values are stored as their two's complement bits.
    const auto withWord = [&](int offset, int32_t value) {
        std::vector<uint8_t> bytes = sound;
        qlx::Store32(bytes.data() + offset, static_cast<uint32_t>(value));
        return bytes;
    };
    const int record1 = qlx::kDirectoryOffset + qlx::record::kSize;
    // Each case damages one thing. Cutting at 200 leaves the directory whole but drops the chunk
    // at 204. The count 0x7FFFFFFF is the 2147483647 in its message. Offset 1845 is one past 1844,
    // a multiple of 4. A text chunk at 2500 needing 200 bytes would end at 2700, beyond 2532.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* problem;
    } cases[] = {
        {"cut after the directory", std::vector<uint8_t>(sound.begin(), sound.begin() + 200),
         "the layer image chunk of record 0 at 204 (16 bytes) lies outside the file of 200 bytes"},
        {"a huge layer count", withWord(qlx::header::kLayerCount, 0x7FFFFFFF),
         "the header counts 2147483647 records; the file holds 51"},
        {"a negative name offset", withWord(record1 + qlx::record::kNameOffset, -8),
         "the name block of record 1 at -8 (8 bytes) lies outside the file of 2532 bytes"},
        {"a name longer than the file", withWord(192 + qlx::name::kByteCount, 1 << 30),
         "the name block of record 0's bytes at 200 (1073741824 bytes) lies outside the file of 2532 bytes"},
        {"a misaligned mask", withWord(record1 + qlx::record::kMaskOffset, 1845),
         "the mask chunk of record 1 at 1845 is not on a 4-byte boundary"},
        {"a text chunk past the end", withWord(record1 + qlx::record::kTextOffset, 2500),
         "the text chunk of record 1 at 2500 (200 bytes) lies outside the file of 2532 bytes"},
    };
    qlxhosttest::ScratchFolder folder;
    for (const auto& c : cases) {
        qlxhosttest::WriteBytes(folder / "bad.qlx", c.bytes);
        Json tree;
        std::string error;
        // Damage is no failure of the dump: it still returns true and lists what it found under
        // "problems". A false return is for input that cannot be opened or is no QLX file, as the
        // next test shows.
        ASSERT_TRUE(qlxhost::DumpStructure(folder / "bad.qlx", tree, error)) << c.what << ": " << error;
        std::string problems;
        bool found = false;
        for (const Json& problem : tree.at("problems")) {
            problems += problem.get<std::string>() + "; ";
            // One wrong word may bring on several problems, so the wanted one may stand anywhere
            // in the list, but its wording must match in full. The joined text serves only the
            // failure message.
            found = found || problem.get<std::string>() == c.problem;
        }
        EXPECT_TRUE(found) << c.what << ": have " << problems << "want " << c.problem;
    }
}

// Covers the inputs for which there is no structure to show, so the call itself fails and gives
// its reason in the error string instead of in the tree.
TEST(HostDump, RefusesWhatIsNoQlxFile) {
    qlxhosttest::ScratchFolder folder;
    const std::vector<uint8_t> sound = qlxhosttest::FileBytes(kFixture);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* want;
    } cases[] = {
        {"empty", {}, "empty file, not a QLX document"},
        {"47 bytes of a header", std::vector<uint8_t>(sound.begin(), sound.begin() + 47),
         "not a QLX document: no QLX header at its start"},
        {"text", std::vector<uint8_t>(60, 'x'), "not a QLX document: no QLX header at its start"},
    };
    for (const auto& c : cases) {
        qlxhosttest::WriteBytes(folder / "f", c.bytes);
        Json tree;
        std::string error;
        EXPECT_FALSE(qlxhost::DumpStructure(folder / "f", tree, error)) << c.what;
        EXPECT_EQ(error, c.want) << c.what;
    }
    Json tree;
    std::string error;
    EXPECT_FALSE(qlxhost::DumpStructure(folder / "missing", tree, error));
    // The part after the colon is the system's text for ENOENT, so this line depends on the C
    // library and on an English locale.
    EXPECT_EQ(error, "cannot open: No such file or directory");
}

}  // namespace
