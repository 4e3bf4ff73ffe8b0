// Writes the hostile documents: make_hostile DIR makes DIR/NAME.qlx for every stored case (run it
// from the source folder as build/x86-64/bin/make_hostile tests/data/hostile after a change to a
// builder or to the codec's writer); with --made-at-test-time, for the cases kept in no file. The
// reader's cases and the host's are written alike.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/hardening/host_cases.h"
#include "tests/hardening/hostile_cases.h"

int main(int argc, char** argv) {
    bool madeAtTestTime = argc == 3 && std::string(argv[1]) == "--made-at-test-time";
    if (argc != 2 && !madeAtTestTime) {
        std::fprintf(stderr, "usage: make_hostile [--made-at-test-time] DIR\n");
        return 2;
    }
    const std::string folder = argv[argc - 1];
    int failures = 0;
    const auto write = [&](const std::string& file, const std::vector<uint8_t>& bytes) {
        std::ofstream out(folder + "/" + file + ".qlx", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "make_hostile: %s not written\n", file.c_str());
            ++failures;
        }
    };
    for (const qlxhardening::HostileCase& c : qlxhardening::HostileCases()) {
        if (c.stored != madeAtTestTime) write(c.file, c.bytes());
    }
    for (const qlxhardening::HostCase& c : qlxhardening::HostCases()) {
        if (c.stored != madeAtTestTime) write(c.file, c.bytes());
    }
    return failures == 0 ? 0 : 1;
}
