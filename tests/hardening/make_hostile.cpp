// Writes the hostile documents: make_hostile DIR makes DIR/NAME.qlx for every case.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/hardening/hostile_cases.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_hostile DIR\n");
        return 2;
    }
    int failures = 0;
    for (const qlxhardening::HostileCase& c : qlxhardening::HostileCases()) {
        std::vector<uint8_t> bytes = c.bytes();
        std::ofstream out(std::string(argv[1]) + "/" + c.file + ".qlx", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "make_hostile: %s not written\n", c.file.c_str());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
