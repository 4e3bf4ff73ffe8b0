// The hostile documents of tests/data/hostile, read from their files, and those made at test time:
// each reads as its transcript says, without leaving anything held, within its CPU time and peak
// memory, and the folder holds what the table stores, no more and no less.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/fileio/zelFileIOControl.h"
#include "tests/hardening/host_cases.h"
#include "tests/hardening/hostile_cases.h"
#include "tests/read/reader.h"
#include "tests/read/transcript.h"

namespace {

using qlxhardening::HostileCase;
using qlxhardening::HostileCases;
using qlxhardening::kHostileCpuSeconds;
using qlxhardening::kHostilePeakMegabytes;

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
        if (!c.stored) continue;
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
    // The reader's cases and the host's alike.
    const auto expectStored = [&files](const std::string& file, const std::function<std::vector<uint8_t>()>& bytes) {
        SCOPED_TRACE(file);
        EXPECT_EQ(files.erase(file + ".qlx"), 1u) << "no file; run make_hostile tests/data/hostile";
        // The builders' images come from the codec library, whose lossless bytes depend on its deflate
        // engine: the files are made with ISA-L's. Under AddressSanitizer igzip (not instrumented)
        // codes some very small images in other, equally valid bytes from one run to the next, so
        // the sanitizer build reads the files without comparing their bytes.
        if (zelIOTestEngine() == kZelIOTestIsal && !kAddressSanitizer) {
            EXPECT_EQ(Load(file), bytes()) << "the file is not what its builder makes";
        }
        EXPECT_LE(bytes().size(), 4096u) << "not small";
    };
    for (const HostileCase& c : HostileCases()) {
        if (c.stored) expectStored(c.file, c.bytes);
    }
    for (const qlxhardening::HostCase& c : qlxhardening::HostCases()) {
        if (c.stored) expectStored(c.file, c.bytes);
    }
    for (const std::string& stray : files) ADD_FAILURE() << stray << " is in no case of the table";
}

#ifndef _WIN32
// How a child that read `bytes` ended: "" when it gave the transcript and left nothing held.
struct ChildRead {
    std::string failure;
    long peakMegabytes = 0;
};

// Reads `bytes` in a child process whose CPU time is limited; the parent takes its peak resident
// memory (an address-space limit would refuse the sanitizers' own reservations).
ChildRead ReadInAChild(const std::vector<uint8_t>& bytes, const std::string& want) {
    pid_t child = fork();
    if (child == 0) {
        // SIGXCPU at the limit; the hard limit behind it only for a child that ignores it.
        rlimit cpu = {kHostileCpuSeconds, kHostileCpuSeconds + 2};
        setrlimit(RLIMIT_CPU, &cpu);
        qlxread::Holdings before = qlxread::Holdings::Now();
        if (qlxread::ReadEverything(bytes) != want) _exit(1);
        _exit(qlxread::Holdings::Now() == before ? 0 : 2);
    }
    ChildRead out;
    int status = 0;
    rusage usage = {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) {
        out.failure = "no child";
        return out;
    }
    out.peakMegabytes = usage.ru_maxrss / 1024;
    if (WIFSIGNALED(status)) {
        out.failure = WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL ? "over its CPU time" : "killed by signal " + std::to_string(WTERMSIG(status));
    } else if (WEXITSTATUS(status) == 1) {
        out.failure = "another transcript";
    } else if (WEXITSTATUS(status) != 0) {
        out.failure = "something left held";
    }
    return out;
}
#endif

TEST(HostileFiles, EachReadsWithinItsTimeAndMemory) {
#ifdef _WIN32
    GTEST_SKIP() << "the limits are set and measured on a child process";
#else
    for (const HostileCase& c : HostileCases()) {
        SCOPED_TRACE(c.file);
        std::vector<uint8_t> bytes = c.stored ? Load(c.file) : c.bytes();
        ASSERT_FALSE(bytes.empty()) << "no file";
        ChildRead read = ReadInAChild(bytes, c.read);
        EXPECT_EQ(read.failure, "") << "want " << c.read;
        EXPECT_LE(read.peakMegabytes, kHostilePeakMegabytes) << "peak resident memory in megabytes";
    }
#endif
}

}  // namespace
