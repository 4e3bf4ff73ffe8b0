// A deliberate fault, for the sanitizer build to catch: `canary heap` reads past a heap block,
// `canary undefined` overflows a signed integer. If the sanitizers stopped working, these would
// run quietly and their tests would fail.
#include <climits>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    volatile int beyond = 8;
    if (argc == 2 && std::strcmp(argv[1], "heap") == 0) {
        char* block = new char[8]();
        int value = block[beyond];
        delete[] block;
        std::printf("read %d past the block unnoticed\n", value);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "undefined") == 0) {
        volatile int most = INT_MAX;
        int sum = most + beyond;
        std::printf("overflowed to %d unnoticed\n", sum);
        return 0;
    }
    std::fprintf(stderr, "usage: canary heap|undefined\n");
    return 2;
}
