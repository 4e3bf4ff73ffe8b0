// The hostile documents of tests/data/hostile: each one small, named for its fault, made by its
// builder from a sound document, with the transcript of a whole read that it must give.
// `make_hostile DIR` writes them.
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
};

const std::vector<HostileCase>& HostileCases();

}  // namespace qlxhardening

#endif  // QLX_TESTS_HARDENING_HOSTILE_CASES_H
