// Documents written over one codec backend and read over the other. The program runs twice per
// direction, each time over the backend its library path gives it:
//   backend_cross_test write DIR   saves every sample document into DIR, and notes the backend;
//   backend_cross_test check DIR   reads them back: lossless ones exactly, lossy ones closely.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/fileio/zelFileIOControl.h"
#include "plug/exports.h"
#include "tests/backends/table_host.h"

namespace {

std::string gFolder;

std::string PathOf(const std::string& name) { return gFolder + "/" + name; }

// A file that cannot be opened gives an empty vector, just as an empty file does, so the tests
// check for emptiness before using the bytes.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// A document that fails is reported and counted but does not stop the others; the exit code is 1
// if anything failed.
int WriteDocuments() {
    std::error_code ignored;
    // The error is dropped because a folder that could not be made shows up below, when the writes
    // into it fail.
    std::filesystem::create_directories(gFolder, ignored);
    int failures = 0;
    for (const tablehost::Document& doc : tablehost::SampleDocuments()) {
        std::vector<uint8_t> bytes;
        // An empty string means the save worked. Only then is the file written, so an empty
        // `failed` in the message below points to the file write.
        std::string failed = tablehost::Save(GetPlugStruct, doc, &bytes);
        if (failed.empty() && WriteFile(PathOf(doc.name + ".qlx"), bytes)) continue;
        std::fprintf(stderr, "%s: the save failed at %s\n", doc.name.c_str(), failed.empty() ? "the file" : failed.c_str());
        ++failures;
    }
    std::string backend = std::to_string(zelIOTestBackend());
    if (!WriteFile(PathOf("backend"), std::vector<uint8_t>(backend.begin(), backend.end()))) ++failures;
    return failures == 0 ? 0 : 1;
}

// Guards the other test: if both runs used one backend, the documents could come back without
// anything having crossed over.
TEST(CrossBackend, TheWriterRanOverTheOtherBackend) {
    std::vector<uint8_t> noted = ReadFile(PathOf("backend"));
    ASSERT_FALSE(noted.empty()) << "no backend noted in " << gFolder;
    int32_t writer = std::stoi(std::string(noted.begin(), noted.end()));
    EXPECT_NE(writer, zelIOTestBackend()) << "have the writer's backend " << writer << " here too, want the other";
}

TEST(CrossBackend, DocumentsComeBack) {
    // The samples come from fixed seeds, so this run rebuilds the originals itself and needs only
    // the saved files from the writer.
    for (const tablehost::Document& want : tablehost::SampleDocuments()) {
        SCOPED_TRACE(want.name);
        std::vector<uint8_t> bytes = ReadFile(PathOf(want.name + ".qlx"));
        ASSERT_FALSE(bytes.empty()) << "no document in " << gFolder;
        tablehost::Document have;
        // A failed read does not end the loop, so the comparison and the remaining documents still
        // run. A missing file, asserted above, does end it.
        EXPECT_EQ(tablehost::Load(GetPlugStruct, bytes, &have), "") << "the read failed";
        EXPECT_EQ(tablehost::Compare(have, want), "");
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 3 || (std::strcmp(argv[1], "write") != 0 && std::strcmp(argv[1], "check") != 0)) {
        std::fprintf(stderr, "usage: %s write|check FOLDER\n", argv[0]);
        return 2;
    }
    gFolder = argv[2];
    if (std::strcmp(argv[1], "write") == 0) return WriteDocuments();
    return RUN_ALL_TESTS();
}
