/*
 * Runs programs, builds and reads sample documents, and brings pixels into a form the image
 * library tests can compare. Program runs go through RunProgram, which captures output in scratch
 * files and limits the time, and MakeExample and InfoWithoutFile build on it. Expected pixels come
 * from ReadWithDriver and Interleaved, actual ones from ReadSubimage, and both sides end as bytes
 * in the same layout. A global test environment sets the plug-in path before the tests start, and
 * child processes inherit it.
 */
#include "imageio_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "driver/files/document_file.h"
#include "driver/plugin.h"

extern char** environ;

namespace qlximageiotest {

namespace {

constexpr unsigned kTimeLimitSeconds = 120;
// Text, because it is passed as an argument to timeout. It stays below the limit for the whole
// test process, so one hanging program can be ended and reported before the alarm strikes.
constexpr char kProgramTimeLimit[] = "60";

// Before any test: the image library finds the plug-in under test by OIIO_LIBRARY_PATH (so do
// the tools run from here), and a test that hangs is ended.
class PluginEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("OIIO_LIBRARY_PATH", QLX_IMAGEIO_FOLDER, 1);
        // Set once for the whole run, not for each test; the signal's default action ends the
        // process.
        alarm(kTimeLimitSeconds);
    }
};

// The initializer registers the environment before main runs, and gtest calls its SetUp ahead of
// the first test.
const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new PluginEnvironment);  // gtest owns it

}  // namespace

// A file that cannot be opened gives an empty string and no failure.
std::string FileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

RunResult RunProgram(const std::vector<std::string>& args) {
    ScratchFolder capture;
    const std::string out = capture / "out", err = capture / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> limited = {"timeout", kProgramTimeLimit};
    limited.insert(limited.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer to the strings in limited, which must not change or go away before the
    // spawn.
    for (std::string& arg : limited) argv.push_back(arg.data());
    argv.push_back(nullptr);
    RunResult result;
    pid_t pid = 0;
    // Returns an error number directly instead of setting errno. It fails only if timeout itself
    // cannot start; a missing tested program shows up as an exit status from timeout.
    const int spawned = posix_spawnp(&pid, "timeout", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot run " << args.front() << ": " << std::strerror(spawned);
        return result;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which no normal exit status can equal.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = FileText(out);
    result.err = FileText(err);
    return result;
}

std::string MakeExample(const ScratchFolder& folder) {
    // The program runs inside the scratch folder, so the relative name layers ends up where the
    // next step looks for its images.
    const RunResult layers = RunProgram({"sh", "-c", "cd '" + folder.path() + "' && exec '" QLX_EXAMPLE_PROGRAM "' layers"});
    EXPECT_EQ(layers.status, 0) << layers.err;
    const std::string example = folder / "example.qlx", at = folder / "layers/";
    const RunResult created = RunProgram({QLX_PROGRAM, "--quiet", "create", "-o", example, "--dpi", "144",
                                   at + "sky.png:name=Sky", at + "sun.png:name=Sun,x=112,y=8",
                                   at + "hills.png:name=Hügel,y=50,opacity=230",
                                   at + "label.png:name=Label,x=4,y=4,hidden"});
    EXPECT_EQ(created.status, 0) << created.err;
    return example;
}

std::string TestData(const std::string& name) { return std::string(QLX_TEST_DATA) + "/" + name; }

qlxdriver::Document ReadWithDriver(const std::string& path) {
    // Loaded on first use and then shared by all later calls; a null getPlugStruct marks it as not
    // loaded yet.
    static qlxdriver::Plugin plugin;
    std::string error;
    if (plugin.getPlugStruct == nullptr && !qlxdriver::LoadPlugin(QLX_PLUGIN_FILE, plugin, error)) {
        ADD_FAILURE() << error;
    }
    qlxdriver::Document document;
    qlxdriver::ReadOutcome outcome;
    qlxdriver::Fault fault;
    EXPECT_TRUE(qlxdriver::ReadDocumentFile(plugin, path, {}, document, outcome, fault)) << fault.Text();
    return document;
}

std::string InfoWithoutFile(const std::string& path) {
    const RunResult info = RunProgram({QLX_PROGRAM, "info", "--json", path});
    EXPECT_EQ(info.status, 0) << info.err;
    return WithoutFileLines(info.out);
}

// Drops whole lines holding the "file" key, so reports on equal documents at different paths
// compare equal. Each kept line ends in a newline even if the input's last one did not.
std::string WithoutFileLines(const std::string& text) {
    std::istringstream lines(text);
    std::string kept, line;
    while (std::getline(lines, line)) {
        if (line.find("\"file\":") == std::string::npos) kept += line + "\n";
    }
    return kept;
}

std::vector<uint8_t> ReadSubimage(OIIO::ImageInput& in, int subimage) {
    // Reads all channels in the subimage's own format, so the library converts nothing and 16-bit
    // samples arrive in native byte order.
    const OIIO::ImageSpec spec = in.spec(subimage, 0);
    std::vector<uint8_t> samples(spec.image_bytes());
    EXPECT_TRUE(in.read_image(subimage, 0, 0, spec.nchannels, spec.format, samples.data())) << in.geterror();
    return samples;
}

std::vector<uint8_t> Interleaved(const qlxdriver::Raster& raster) {
    const size_t bytes = static_cast<size_t>(raster.bytesPerSample);
    std::vector<uint8_t> out;
    out.reserve(raster.RowBytes() * raster.height * raster.PlaneCount());
    for (int32_t y = 0; y < raster.height; ++y) {
        for (int32_t x = 0; x < raster.width; ++x) {
            for (int p = 0; p < raster.PlaneCount(); ++p) {
                const uint8_t* sample = raster.Row(p, y) + bytes * x;
                // The planes store 16-bit samples low byte first: 0x34 0x12 gives 0x1234, which is
                // then written in native order to match ReadSubimage.
                const uint16_t value = bytes == 1 ? sample[0] : static_cast<uint16_t>(sample[0] | sample[1] << 8);
                uint8_t native[2];
                std::memcpy(native, &value, 2);
                out.insert(out.end(), bytes == 1 ? &sample[0] : native, bytes == 1 ? &sample[1] : native + 2);
            }
        }
    }
    return out;
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace qlximageiotest
