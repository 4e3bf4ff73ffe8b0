/*
 * Splits rows of three-byte pixels into planes and interleaves low-byte and high-byte rows into
 * 16-bit samples. Each public row function asks HasSsse3 first; the vector kernel then handles
 * whole groups of 16 pixels and returns how many it finished. The portable loop starts at that
 * count, so it does the whole row when the count stays 0, and nothing when the width is a multiple
 * of 16 and vectors ran. Both paths must write identical bytes, and the only data they share is
 * the constant shuffle table.
 */
#include "read/unpack.h"

#include "plug/cpu.h"

#if QLX_X86_VECTORS
#include <tmmintrin.h>
#endif

namespace qlx {
namespace {

// Pixel bytes 1 2 3, 4 5 6 give plane2 = 1 4, plane1 = 2 5 and plane0 = 3 6. A width of 0 writes
// nothing.
void UnpackColourPortable(const uint8_t* pixels, uint8_t* plane0, uint8_t* plane1, uint8_t* plane2, int32_t width) {
    for (int32_t k = 0; k < width; ++k) {
        plane2[k] = pixels[3 * k];
        plane1[k] = pixels[3 * k + 1];
        plane0[k] = pixels[3 * k + 2];
    }
}

void JoinSixteenPortable(const uint8_t* low, const uint8_t* high, uint8_t* samples, int32_t width) {
    for (int32_t k = 0; k < width; ++k) {
        // Low byte 0x34 and high byte 0x12 are stored as 34 12, the sample 0x1234.
        samples[2 * k] = low[k];
        samples[2 * k + 1] = high[k];
    }
}

void JoinFortyEightPortable(const uint8_t* low, const uint8_t* high, uint8_t* plane0, uint8_t* plane1,
                            uint8_t* plane2, int32_t width) {
    // The sources step three bytes a pixel but each plane steps two: for k = 1, low[3] and high[3]
    // become plane2[2] and plane2[3].
    for (int32_t k = 0; k < width; ++k) {
        plane2[2 * k] = low[3 * k];
        plane2[2 * k + 1] = high[3 * k];
        plane1[2 * k] = low[3 * k + 1];
        plane1[2 * k + 1] = high[3 * k + 1];
        plane0[2 * k] = low[3 * k + 2];
        plane0[2 * k + 1] = high[3 * k + 2];
    }
}

#if QLX_X86_VECTORS

// Shuffle controls that gather byte `component` of 16 three-byte pixels from the three vectors
// holding them: control[component][v] picks from vector v, 0x80 (zero) where v holds nothing.
struct Gather {
    // GatherComponent reads these through __m128i pointers, which needs 16-byte alignment. Each
    // control is 16 bytes long, so aligning the first aligns all nine.
    alignas(16) uint8_t control[3][3][16];
};

constexpr Gather MakeGather() {
    Gather g{};
    for (int component = 0; component < 3; ++component) {
        for (int v = 0; v < 3; ++v) {
            for (int p = 0; p < 16; ++p) {
                // Position of the wanted byte within the 48 bytes. For component 1 and pixel 5 it
                // is 16, so vector 1 gets index 0 and vectors 0 and 2 get 0x80.
                int source = 3 * p + component;
                g.control[component][v][p] = static_cast<uint8_t>(source / 16 == v ? source % 16 : 0x80);
            }
        }
    }
    return g;
}

constexpr Gather kGather = MakeGather();

// Byte `component` of the 16 three-byte pixels held in v0, v1, v2. Called with a constant
// component, so that the three controls stay in registers across a row.
QLX_TARGET_SSSE3 inline __m128i GatherComponent(__m128i v0, __m128i v1, __m128i v2, int component) {
    const __m128i* control = reinterpret_cast<const __m128i*>(kGather.control[component]);
    // A control byte with its top bit set makes the shuffle write 0. Each result byte therefore
    // comes from exactly one vector, and OR merges the three without mixing values.
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, control[0]), _mm_shuffle_epi8(v1, control[1])),
                        _mm_shuffle_epi8(v2, control[2]));
}

// 16 three-byte pixels at `pixels` as one vector per component byte.
QLX_TARGET_SSSE3 inline void Deinterleave16(const uint8_t* pixels, __m128i* byte0, __m128i* byte1, __m128i* byte2) {
    // The three loads read exactly 48 bytes, so the caller must have 16 whole pixels left. They
    // accept any alignment.
    __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
    __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 16));
    __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 32));
    *byte0 = GatherComponent(v0, v1, v2, 0);
    *byte1 = GatherComponent(v0, v1, v2, 1);
    *byte2 = GatherComponent(v0, v1, v2, 2);
}

QLX_TARGET_SSSE3 inline void Store(uint8_t* at, __m128i value) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), value); }

QLX_TARGET_SSSE3 int32_t UnpackColourSsse3(const uint8_t* pixels, uint8_t* plane0, uint8_t* plane1, uint8_t* plane2,
                                           int32_t width) {
    int32_t k = 0;
    // Stops before a group that would run past the row: width 21 does one pass and returns 16, and
    // a width below 16 returns 0.
    for (; k + 16 <= width; k += 16) {
        __m128i b, g, r;
        Deinterleave16(pixels + 3 * k, &b, &g, &r);
        Store(plane2 + k, b);
        Store(plane1 + k, g);
        Store(plane0 + k, r);
    }
    return k;
}

// 16 low bytes and 16 high bytes as 16 little-endian samples.
QLX_TARGET_SSSE3 inline void StoreSamples(uint8_t* at, __m128i low, __m128i high) {
    // Interleaving puts the first argument's byte at the lower address, so low must come first.
    // The first store holds samples 0 to 7, the second 8 to 15.
    Store(at, _mm_unpacklo_epi8(low, high));
    Store(at + 16, _mm_unpackhi_epi8(low, high));
}

QLX_TARGET_SSSE3 int32_t JoinSixteenSsse3(const uint8_t* low, const uint8_t* high, uint8_t* samples, int32_t width) {
    int32_t k = 0;
    for (; k + 16 <= width; k += 16) {
        StoreSamples(samples + 2 * k, _mm_loadu_si128(reinterpret_cast<const __m128i*>(low + k)),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(high + k)));
    }
    return k;
}

QLX_TARGET_SSSE3 int32_t JoinFortyEightSsse3(const uint8_t* low, const uint8_t* high, uint8_t* plane0,
                                             uint8_t* plane1, uint8_t* plane2, int32_t width) {
    int32_t k = 0;
    for (; k + 16 <= width; k += 16) {
        __m128i lowB, lowG, lowR, highB, highG, highR;
        // Both rows are split alike, so byte n of lowB and of highB belong to the same pixel. Each
        // plane then takes 32 bytes a pass.
        Deinterleave16(low + 3 * k, &lowB, &lowG, &lowR);
        Deinterleave16(high + 3 * k, &highB, &highG, &highR);
        StoreSamples(plane2 + 2 * k, lowB, highB);
        StoreSamples(plane1 + 2 * k, lowG, highG);
        StoreSamples(plane0 + 2 * k, lowR, highR);
    }
    return k;
}

#endif  // QLX_X86_VECTORS

}  // namespace

// Each kernel runs its vector path over whole blocks of 16 pixels and the portable loop over the
// rest of the row.

void UnpackColourRow(const uint8_t* pixels, uint8_t* plane0, uint8_t* plane1, uint8_t* plane2, int32_t width) {
    int32_t k = 0;
#if QLX_X86_VECTORS
    if (HasSsse3()) k = UnpackColourSsse3(pixels, plane0, plane1, plane2, width);
#endif
    // For width 21 after a vector pass, k is 16: the loop starts at pixel byte 48 and plane byte
    // 16, with 5 pixels to go.
    UnpackColourPortable(pixels + 3 * k, plane0 + k, plane1 + k, plane2 + k, width - k);
}

void JoinSixteenRow(const uint8_t* low, const uint8_t* high, uint8_t* samples, int32_t width) {
    int32_t k = 0;
#if QLX_X86_VECTORS
    if (HasSsse3()) k = JoinSixteenSsse3(low, high, samples, width);
#endif
    JoinSixteenPortable(low + k, high + k, samples + 2 * k, width - k);
}

void JoinFortyEightRow(const uint8_t* low, const uint8_t* high, uint8_t* plane0, uint8_t* plane1, uint8_t* plane2,
                       int32_t width) {
    int32_t k = 0;
#if QLX_X86_VECTORS
    if (HasSsse3()) k = JoinFortyEightSsse3(low, high, plane0, plane1, plane2, width);
#endif
    // Sources and planes advance at different rates: k = 16 means 48 bytes into each source row
    // but 32 into each plane.
    JoinFortyEightPortable(low + 3 * k, high + 3 * k, plane0 + 2 * k, plane1 + 2 * k, plane2 + 2 * k, width - k);
}

}  // namespace qlx
