// The hostile documents of tests/data/hostile, read from their files: each reads as its
// transcript says, fast and without leaving anything held, and the folder holds what the table
// makes, no more and no less.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "platform/fileio/zelFileIOControl.h"
#include "tests/hardening/hostile_cases.h"
#include "tests/read/reader.h"
#include "tests/read/transcript.h"

namespace {

using qlxhardening::HostileCase;
using qlxhardening::HostileCases;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

const std::filesystem::path kFolder = std::filesystem::path(QLX_TEST_DATA) / "hostile";

std::vector<uint8_t> Load(const std::string& file) {
    std::ifstream in(kFolder / (file + ".qlx"), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(HostileFiles, EachReadsAsItsTranscriptAndLeavesNothingHeld) {
    for (const HostileCase& c : HostileCases()) {
        SCOPED_TRACE(c.file);
        std::vector<uint8_t> bytes = Load(c.file);
        ASSERT_FALSE(bytes.empty()) << "no file";
        qlxread::Holdings before = qlxread::Holdings::Now();
        EXPECT_EQ(qlxread::ReadEverything(bytes), c.read);
        EXPECT_EQ(qlxread::Holdings::Now(), before) << "have " << qlxread::Holdings::Now().Describe();
    }
}

TEST(HostileFiles, TheFolderHoldsWhatTheTableMakes) {
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(kFolder)) files.insert(entry.path().filename().string());
    for (const HostileCase& c : HostileCases()) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(files.erase(c.file + ".qlx"), 1u) << "no file; run make_hostile tests/data/hostile";
        // The builders' images come from the codec library, whose lossless bytes depend on its deflate
        // engine: the files are made with ISA-L's. Under AddressSanitizer igzip (not instrumented)
        // codes some very small images in other, equally valid bytes from one run to the next, so
        // the sanitizer build reads the files without comparing their bytes.
        if (zelIOTestEngine() == kZelIOTestIsal && !kAddressSanitizer) {
            EXPECT_EQ(Load(c.file), c.bytes()) << "the file is not what its builder makes";
        }
        EXPECT_LE(c.bytes().size(), 4096u) << "not small";
    }
    for (const std::string& stray : files) ADD_FAILURE() << stray << " is in no case of the table";
}

}  // namespace
