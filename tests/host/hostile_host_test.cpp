// The hostile documents of the host's table, run through qlx: each command gives its exit status
// and message within the table's CPU time and peak resident memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/hardening/host_cases.h"
#include "tests/host/host_test_support.h"

namespace {

using qlxhardening::HostCase;
using qlxhardening::HostRun;
using qlxhosttest::RunQlx;
using qlxhosttest::ScratchFolder;

const std::filesystem::path kFolder = std::filesystem::path(QLX_TEST_DATA) / "hostile";

TEST(HostileToTheHost, EachCommandEndsAsTheTableSaysWithinItsTimeAndMemory) {
    // Under the address sanitizer the blocks a program frees wait in a quarantine of 256 MB, which
    // would count in its peak: the runs keep a small one.
    const char* given = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(given != nullptr ? given : "") + ":quarantine_size_mb=16").c_str(), 1);
    for (const HostCase& c : qlxhardening::HostCases()) {
        SCOPED_TRACE(c.file);
        ScratchFolder scratch;
        std::string file = (kFolder / (c.file + ".qlx")).string();
        if (!c.stored) {
            file = scratch / "document.qlx";
            qlxhosttest::WriteBytes(file, c.bytes());
        }
        for (const HostRun& run : c.runs) {
            std::vector<std::string> args = run.args;
            std::string shown;
            for (std::string& arg : args) {
                if (arg == "FILE") arg = file;
                shown += arg + " ";
            }
            SCOPED_TRACE(shown);
            qlxhosttest::RunOptions options;
            options.cpuSeconds = qlxhardening::kHostCpuSeconds;
            options.workingFolder = scratch.path();
            const qlxhosttest::RunResult result = RunQlx(args, options);
            EXPECT_EQ(result.signal, 0) << "over its CPU time, or killed";
            EXPECT_EQ(result.status, run.status) << result.err;
            const std::string printed = result.out + result.err;
            EXPECT_NE(printed.find(run.says), std::string::npos) << printed.substr(0, 2000);
            if (!run.never.empty()) {
                EXPECT_EQ(printed.find(run.never), std::string::npos) << printed.substr(0, 2000);
            }
            EXPECT_LE(result.peakMegabytes, qlxhardening::kHostPeakMegabytes) << "peak resident memory in megabytes";
        }
    }
}

}  // namespace
