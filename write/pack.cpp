#include "write/pack.h"

namespace qlx {
namespace {

// A row is repacked in blocks of a fixed number of pixels, then its tail: a loop whose trip count
// the compiler knows is vectorised even at the optimisation levels that vectorise nothing else.
constexpr int32_t kBlock = 32;

template <typename Span>
inline void InBlocks(int32_t width, Span span) {
    int32_t first = 0;
    for (; first + kBlock <= width; first += kBlock) span(first, kBlock);
    span(first, width - first);
}

inline void SplitGreySpan(const uint8_t* __restrict samples, uint8_t* __restrict high, uint8_t* __restrict low,
                          int32_t n) {
    for (int32_t j = 0; j < n; ++j) {
        low[j] = samples[2 * j];
        high[j] = samples[2 * j + 1];
    }
}

inline void InterleaveSpan(const uint8_t* __restrict plane0, const uint8_t* __restrict plane1,
                           const uint8_t* __restrict plane2, uint8_t* __restrict pixels, int32_t n) {
    for (int32_t j = 0; j < n; ++j) {
        pixels[3 * j] = plane2[j];
        pixels[3 * j + 1] = plane1[j];
        pixels[3 * j + 2] = plane0[j];
    }
}

inline void SplitColourSpan(const uint8_t* __restrict plane0, const uint8_t* __restrict plane1,
                            const uint8_t* __restrict plane2, uint8_t* __restrict high, uint8_t* __restrict low,
                            int32_t n) {
    for (int32_t j = 0; j < n; ++j) {
        low[3 * j] = plane2[2 * j];
        low[3 * j + 1] = plane1[2 * j];
        low[3 * j + 2] = plane0[2 * j];
        high[3 * j] = plane2[2 * j + 1];
        high[3 * j + 1] = plane1[2 * j + 1];
        high[3 * j + 2] = plane0[2 * j + 1];
    }
}

}  // namespace

void SplitGrey16(const uint8_t* samples, uint8_t* high, uint8_t* low, int32_t width) {
    InBlocks(width, [=](int32_t first, int32_t n) { SplitGreySpan(samples + 2 * first, high + first, low + first, n); });
}

void InterleaveColour(const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2, uint8_t* pixels,
                      int32_t width) {
    InBlocks(width, [=](int32_t first, int32_t n) {
        InterleaveSpan(plane0 + first, plane1 + first, plane2 + first, pixels + 3 * first, n);
    });
}

void SplitColour16(const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2, uint8_t* high, uint8_t* low,
                   int32_t width) {
    InBlocks(width, [=](int32_t first, int32_t n) {
        SplitColourSpan(plane0 + 2 * first, plane1 + 2 * first, plane2 + 2 * first, high + 3 * first, low + 3 * first, n);
    });
}

}  // namespace qlx
