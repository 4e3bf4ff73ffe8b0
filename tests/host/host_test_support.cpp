/*
 * Gives the host tests their file access, their test pictures and a way to run the real program as
 * a child process. Pictures are made in memory from a fixed formula, so a test can build the same
 * one again and compare it with what comes back from a PNG. A run collects the child's output in
 * temporary files or a pseudo-terminal, applies the requested limits between fork and exec so that
 * the test process keeps its own, and reads the output only after the child has ended. The picture
 * helpers and the setup of a run report failure by throwing std::runtime_error.
 */
#include "tests/host/host_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "host/files/png_io.h"

namespace qlxhosttest {

namespace {

// Has to differ from the program's own exit statuses, and from the 126 and 127 the child uses when
// it cannot be set up or started.
constexpr int kSanitizerExit = 86;

std::string ReadAll(int descriptor) {
    std::string text;
    char buffer[4096];
    // Stops at the end of the data and at an error alike. A non-blocking terminal whose other side
    // is closed ends with an error on Linux, so that must count as the end.
    for (ssize_t n; (n = read(descriptor, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    return text;
}

// The controlling side of a new pseudo-terminal, not blocking, so that what the program wrote
// to it can be read once it has ended.
int OpenTerminal() {
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) throw std::runtime_error("no pseudo-terminal");
    return terminal;
}

}  // namespace

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

qlxhost::Raster Pattern(int32_t width, int32_t height, int colourPlanes, bool alpha, int bytesPerSample, int seed) {
    qlxhost::Raster raster;
    std::string error;
    if (!qlxhost::AllocateRaster(raster, width, height, colourPlanes, alpha, bytesPerSample, error)) {
        throw std::runtime_error(error);
    }
    for (int p = 0; p < raster.PlaneCount(); ++p) {
        const bool isAlpha = alpha && p == colourPlanes;
        for (int32_t y = 0; y < height; ++y) {
            uint8_t* row = raster.Row(p, y);
            for (int32_t x = 0; x < width; ++x) {
                // Alpha climbs evenly over the raster: 4 x 1 gives 0, 85, 170, 255. The max keeps
                // a 1 x 1 raster from dividing by zero. Colour takes the upper half of a wrapping
                // 32-bit product: x = 1 with y, p and seed 0 gives 56836.
                const uint32_t value =
                    isAlpha ? static_cast<uint32_t>((x + y * width) * 255 / std::max(1, width * height - 1))
                            : static_cast<uint32_t>(x * 37 + y * 91 + p * 53 + seed * 17) * 2654435761u >> 16;
                // Stores the low byte first, so 56836 becomes 4, 222 at 16 bits and just 4 at 8
                // bits.
                for (int b = 0; b < bytesPerSample; ++b)
                    row[x * bytesPerSample + b] = static_cast<uint8_t>(value >> (8 * b));
            }
        }
    }
    return raster;
}

void SavePng(const std::string& path, const qlxhost::Raster& raster) {
    FILE* file = std::fopen(path.c_str(), "wb");
    std::string error;
    const bool ok = file != nullptr && qlxhost::WritePng(file, raster, nullptr, qlxhost::PngCompression::Fast, error);
    // Closed before the throw, so that a failed write does not leak the file.
    if (file != nullptr) std::fclose(file);
    if (!ok) throw std::runtime_error("cannot write " + path + ": " + error);
}

qlxhost::Raster LoadPngPixels(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    qlxhost::Picture picture;
    std::string error;
    const bool ok = file != nullptr && qlxhost::ReadPng(file, false, picture, error);
    if (file != nullptr) std::fclose(file);
    if (!ok) throw std::runtime_error("cannot read " + path + ": " + error);
    return picture.raster;
}

RunResult RunQlx(const std::vector<std::string>& args, const RunOptions& options) {
    std::vector<std::string> all = {QLX_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `all`, which must not change or go away before
    // execv.
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Files rather than pipes, so that neither stream can fill up and stall the program.
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    if (out == nullptr || err == nullptr) throw std::runtime_error("tmpfile failed");
    const int terminal = options.outputIsTerminal ? OpenTerminal() : -1;
    const pid_t child = fork();
    // The child leaves only through execv or _exit. A plain exit would flush stdio buffers copied
    // from the test process and run its exit handlers a second time.
    if (child == 0) {
        if (terminal >= 0) {
            const int side = open(ptsname(terminal), O_RDWR | O_NOCTTY);
            if (side < 0) _exit(126);
            dup2(side, 1);
        } else {
            dup2(fileno(out), 1);
        }
        dup2(fileno(err), 2);
        // Comes before execv, so a relative program path would be looked up from the new folder.
        if (!options.workingFolder.empty() && chdir(options.workingFolder.c_str()) != 0) _exit(126);
        if (options.fileSizeLimit >= 0) {
            const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.cpuSeconds >= 0) {
            // At the soft limit the program gets SIGXCPU. The hard limit, two seconds later, kills
            // it should it carry on.
            const rlimit limit{static_cast<rlim_t>(options.cpuSeconds), static_cast<rlim_t>(options.cpuSeconds + 2)};
            setrlimit(RLIMIT_CPU, &limit);
        }
        if (options.addressSpace >= 0) {
            const rlimit limit{static_cast<rlim_t>(options.addressSpace), static_cast<rlim_t>(options.addressSpace)};
            setrlimit(RLIMIT_AS, &limit);
        }
        // A sanitizer's report must not pass for the exit status 1 of a failed file.
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
            const char* given = std::getenv(name);
            // Added after options already given, so that this exit code wins over an earlier one.
            // It is set in the child alone and leaves the test's environment as it was.
            setenv(name,
                   (std::string(given != nullptr ? given : "") + ":exitcode=" + std::to_string(kSanitizerExit)).c_str(),
                   1);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Called before the child is waited for, so its process id stays valid even if the program has
    // already ended.
    if (options.whileRunning) options.whileRunning(child);
    int status = 0;
    rusage usage = {};
    // Unlike getrusage for all children, wait4 gives the usage of this child alone, so earlier
    // runs do not affect the peak.
    wait4(child, &status, 0, &usage);
    RunResult result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    // Linux counts ru_maxrss in kilobytes: 51200 becomes 50.
    result.peakMegabytes = usage.ru_maxrss / 1024;
    // The child shares the file position with the parent and leaves it at the end of its output.
    // Without going back to the start, nothing would be read.
    lseek(fileno(out), 0, SEEK_SET);
    lseek(fileno(err), 0, SEEK_SET);
    result.out = ReadAll(terminal >= 0 ? terminal : fileno(out));
    if (terminal >= 0) close(terminal);
    result.err = ReadAll(fileno(err));
    std::fclose(out);
    std::fclose(err);
    return result;
}

}  // namespace qlxhosttest
