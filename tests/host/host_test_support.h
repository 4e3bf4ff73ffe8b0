// Helpers of the host tests: scratch folders, small pictures, and running the qlx program.
#ifndef QLX_TESTS_HOST_HOST_TEST_SUPPORT_H
#define QLX_TESTS_HOST_HOST_TEST_SUPPORT_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/model/document.h"
#include "tests/support/scratch_folder.h"

namespace qlxhosttest {

using qlxtest::FolderEntries;
using qlxtest::ScratchFolder;

std::vector<uint8_t> FileBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// A raster whose samples follow a pattern that differs per plane, row and column (`seed` shifts
// it), 8 or 16 bits, with or without alpha; alpha gets a ramp of every value.
qlxhost::Raster Pattern(int32_t width, int32_t height, int colourPlanes, bool alpha, int bytesPerSample, int seed);

void SavePng(const std::string& path, const qlxhost::Raster& raster);
// The pixels of a PNG file as the host reads them, 16 bits kept.
qlxhost::Raster LoadPngPixels(const std::string& path);

struct RunResult {
    int status = -1;  // the exit status, or -1 when the program did not exit normally
    int signal = 0;   // the signal that ended it, if one did
    std::string out;
    std::string err;
    long peakMegabytes = 0;  // its peak resident memory
};

struct RunOptions {
    int64_t fileSizeLimit = -1;  // bytes; the program's writes past it fail as on a full device
    int cpuSeconds = -1;         // its CPU time; past it the program is stopped by SIGXCPU
    int64_t addressSpace = -1;   // bytes it may map (not under the sanitizers, which map far more)
    std::string workingFolder;
    bool outputIsTerminal = false;  // standard output a pseudo-terminal, whose output comes back as out
    // Called in the parent while the program runs, with its process id; the program is waited for
    // when it returns.
    std::function<void(int)> whileRunning;
};

inline RunOptions FileSizeLimit(int64_t bytes) {
    RunOptions options;
    options.fileSizeLimit = bytes;
    return options;
}

// Runs the qlx program under test with `args` and waits for it.
RunResult RunQlx(const std::vector<std::string>& args, const RunOptions& options = {});

}  // namespace qlxhosttest

#endif  // QLX_TESTS_HOST_HOST_TEST_SUPPORT_H
