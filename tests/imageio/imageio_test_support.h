// Helpers of the image library plug-in's tests: the plug-in found through OIIO_LIBRARY_PATH, a
// time limit, scratch folders, the programs under test, and the example document made with them.
#ifndef QLX_TESTS_IMAGEIO_IMAGEIO_TEST_SUPPORT_H
#define QLX_TESTS_IMAGEIO_IMAGEIO_TEST_SUPPORT_H

#include <OpenImageIO/imageio.h>

#include <string>
#include <vector>

#include "driver/document.h"
#include "tests/support/scratch_folder.h"

namespace qlximageiotest {

using qlxtest::ScratchFolder;

struct RunResult {
    int status = -1;  // the exit status, or -1 when the program did not exit by itself
    std::string out;
    std::string err;
};

// Runs `args` (the program first) with a time limit and waits for it.
RunResult RunProgram(const std::vector<std::string>& args);

// The example document (four layers, one hidden, offsets, opacity 230, a non-ASCII name, 144 dpi)
// made in `folder` by qlx-example and qlx create, as the project's example run makes it.
std::string MakeExample(const ScratchFolder& folder);

// A fixture of tests/data by name.
std::string TestData(const std::string& name);

// The document at `path` as the driver reads it through qlx.so.
qlxdriver::Document ReadWithDriver(const std::string& path);

// The whole of a file.
std::string FileText(const std::string& path);

// `text` without its lines that name a file ("file": ...).
std::string WithoutFileLines(const std::string& text);

// `qlx info --json` of `path` without the line that names the file.
std::string InfoWithoutFile(const std::string& path);

// Every sample of a subimage read through the image library in its native type (8 or 16 bits).
std::vector<uint8_t> ReadSubimage(OIIO::ImageInput& in, int subimage);

// The planes of `raster` interleaved as the image library hands pixels over (16-bit samples in
// the machine's order).
std::vector<uint8_t> Interleaved(const qlxdriver::Raster& raster);

bool FileExists(const std::string& path);

}  // namespace qlximageiotest

#endif  // QLX_TESTS_IMAGEIO_IMAGEIO_TEST_SUPPORT_H
