#include "write/pack.h"

#include "plug/cpu.h"

#if QLX_X86_VECTORS
#include <tmmintrin.h>
#endif

namespace qlx {
namespace {

void SplitGreyPortable(const uint8_t* samples, uint8_t* high, uint8_t* low, int32_t width) {
    for (int32_t j = 0; j < width; ++j) {
        low[j] = samples[2 * j];
        high[j] = samples[2 * j + 1];
    }
}

void InterleavePortable(const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2, uint8_t* pixels,
                        int32_t width) {
    for (int32_t j = 0; j < width; ++j) {
        pixels[3 * j] = plane2[j];
        pixels[3 * j + 1] = plane1[j];
        pixels[3 * j + 2] = plane0[j];
    }
}

void SplitColourPortable(const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2, uint8_t* high,
                         uint8_t* low, int32_t width) {
    for (int32_t j = 0; j < width; ++j) {
        low[3 * j] = plane2[2 * j];
        low[3 * j + 1] = plane1[2 * j];
        low[3 * j + 2] = plane0[2 * j];
        high[3 * j] = plane2[2 * j + 1];
        high[3 * j + 1] = plane1[2 * j + 1];
        high[3 * j + 2] = plane0[2 * j + 1];
    }
}

#if QLX_X86_VECTORS

// Shuffle controls that place the bytes of three 16-byte component vectors into the three vectors
// of 16 three-byte pixels: control[v][component] fills output vector v from that component, 0x80
// (zero) where the component has no byte there.
struct Scatter {
    alignas(16) uint8_t control[3][3][16];
};

constexpr Scatter MakeScatter() {
    Scatter s{};
    for (int v = 0; v < 3; ++v) {
        for (int component = 0; component < 3; ++component) {
            for (int t = 0; t < 16; ++t) {
                int index = 16 * v + t;
                s.control[v][component][t] = static_cast<uint8_t>(index % 3 == component ? index / 3 : 0x80);
            }
        }
    }
    return s;
}

constexpr Scatter kScatter = MakeScatter();

QLX_TARGET_SSSE3 inline __m128i Load(const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// Output vector `v` of 16 pixels whose first bytes are `byte0`, second `byte1`, third `byte2`.
// Called with a constant v, so that the three controls stay in registers across a row.
QLX_TARGET_SSSE3 inline __m128i ScatterVector(__m128i byte0, __m128i byte1, __m128i byte2, int v) {
    const __m128i* control = reinterpret_cast<const __m128i*>(kScatter.control[v]);
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(byte0, control[0]), _mm_shuffle_epi8(byte1, control[1])),
                        _mm_shuffle_epi8(byte2, control[2]));
}

// 16 pixels whose first bytes are `byte0`, second `byte1`, third `byte2`, stored as 48 bytes.
QLX_TARGET_SSSE3 inline void Interleave16(__m128i byte0, __m128i byte1, __m128i byte2, uint8_t* pixels) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels), ScatterVector(byte0, byte1, byte2, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + 16), ScatterVector(byte0, byte1, byte2, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + 32), ScatterVector(byte0, byte1, byte2, 2));
}

// 16 little-endian samples at `samples` as their 16 low and 16 high bytes.
QLX_TARGET_SSSE3 inline void SplitSamples16(const uint8_t* samples, __m128i* low, __m128i* high) {
    const __m128i mask = _mm_set1_epi16(0x00FF);
    __m128i a = Load(samples);
    __m128i b = Load(samples + 16);
    *low = _mm_packus_epi16(_mm_and_si128(a, mask), _mm_and_si128(b, mask));
    *high = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
}

QLX_TARGET_SSSE3 int32_t SplitGreySsse3(const uint8_t* samples, uint8_t* high, uint8_t* low, int32_t width) {
    int32_t j = 0;
    for (; j + 16 <= width; j += 16) {
        __m128i lo, hi;
        SplitSamples16(samples + 2 * j, &lo, &hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(low + j), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(high + j), hi);
    }
    return j;
}

QLX_TARGET_SSSE3 int32_t InterleaveSsse3(const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2,
                                         uint8_t* pixels, int32_t width) {
    int32_t j = 0;
    for (; j + 16 <= width; j += 16) Interleave16(Load(plane2 + j), Load(plane1 + j), Load(plane0 + j), pixels + 3 * j);
    return j;
}

QLX_TARGET_SSSE3 int32_t SplitColourSsse3(const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2,
                                          uint8_t* high, uint8_t* low, int32_t width) {
    int32_t j = 0;
    for (; j + 16 <= width; j += 16) {
        __m128i low0, high0, low1, high1, low2, high2;
        SplitSamples16(plane0 + 2 * j, &low0, &high0);
        SplitSamples16(plane1 + 2 * j, &low1, &high1);
        SplitSamples16(plane2 + 2 * j, &low2, &high2);
        Interleave16(low2, low1, low0, low + 3 * j);
        Interleave16(high2, high1, high0, high + 3 * j);
    }
    return j;
}

#endif  // QLX_X86_VECTORS

}  // namespace

// Each kernel runs its vector path over whole blocks of 16 pixels and the portable loop over the
// rest of the row.

void SplitGrey16(const uint8_t* samples, uint8_t* high, uint8_t* low, int32_t width) {
    int32_t j = 0;
#if QLX_X86_VECTORS
    if (HasSsse3()) j = SplitGreySsse3(samples, high, low, width);
#endif
    SplitGreyPortable(samples + 2 * j, high + j, low + j, width - j);
}

void InterleaveColour(const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2, uint8_t* pixels,
                      int32_t width) {
    int32_t j = 0;
#if QLX_X86_VECTORS
    if (HasSsse3()) j = InterleaveSsse3(plane0, plane1, plane2, pixels, width);
#endif
    InterleavePortable(plane0 + j, plane1 + j, plane2 + j, pixels + 3 * j, width - j);
}

void SplitColour16(const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2, uint8_t* high, uint8_t* low,
                   int32_t width) {
    int32_t j = 0;
#if QLX_X86_VECTORS
    if (HasSsse3()) j = SplitColourSsse3(plane0, plane1, plane2, high, low, width);
#endif
    SplitColourPortable(plane0 + 2 * j, plane1 + 2 * j, plane2 + 2 * j, high + 3 * j, low + 3 * j, width - j);
}

}  // namespace qlx
