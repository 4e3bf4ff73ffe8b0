// The hostile documents that cost the qlx program itself: images shared by many records, huge
// directories, values the host must check, names that would drive a terminal. Each is run through
// qlx commands whose outcome (exit status and what they print) the table gives, within a CPU time
// and a peak resident memory. The small ones are stored in tests/data/hostile beside the reader's
// cases; the others are made by their builders at test time.
#ifndef QLX_TESTS_HARDENING_HOST_CASES_H
#define QLX_TESTS_HARDENING_HOST_CASES_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qlxhardening {

// One run of qlx on the case's file: `args` with "FILE" standing for it, run in a scratch folder
// that the case's runs share, one after the other.
struct HostRun {
    std::vector<std::string> args;
    int status = 0;
    std::string says;   // printed on standard output or error
    std::string never;  // printed on neither ("" for nothing to check)
};

struct HostCase {
    std::string file;  // its name in tests/data/hostile when stored
    std::function<std::vector<uint8_t>()> bytes;
    bool stored = true;
    std::vector<HostRun> runs;
};

// Every run ends within these on every build the tests run, the sanitizers' included (where the
// dump of the 200,000 records takes some 16 s; the release build 1 s).
constexpr int kHostCpuSeconds = 40;
constexpr long kHostPeakMegabytes = 300;

const std::vector<HostCase>& HostCases();

}  // namespace qlxhardening

#endif  // QLX_TESTS_HARDENING_HOST_CASES_H
