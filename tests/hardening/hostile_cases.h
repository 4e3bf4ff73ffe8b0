// The hostile documents of tests/data/hostile: each one small, named for its fault, made by its
// builder from a sound document, with the transcript of a whole read that it must give. A few
// cannot be small (an image of billions of pixels is still a megabyte when coded): they are made by
// their builders at test time and kept in no file. `make_hostile DIR` writes the stored ones,
// `make_hostile --made-at-test-time DIR` the others.
#ifndef QLX_TESTS_HARDENING_HOSTILE_CASES_H
#define QLX_TESTS_HARDENING_HOSTILE_CASES_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qlxhardening {

struct HostileCase {
    std::string file;  // the file's name in tests/data/hostile
    std::function<std::vector<uint8_t>()> bytes;
    std::string read;  // what qlxread::ReadEverything gives
    bool stored = true;  // false: made at test time, too large to keep
};

// Every case reads within these, on every build the tests run (the sanitizers' included): CPU
// seconds and the peak resident memory of the process that reads it.
constexpr int kHostileCpuSeconds = 10;
constexpr long kHostilePeakMegabytes = 300;

const std::vector<HostileCase>& HostileCases();

}  // namespace qlxhardening

#endif  // QLX_TESTS_HARDENING_HOSTILE_CASES_H
