#include "read/unpack.h"

namespace qlx {

void UnpackColourRow(const uint8_t* pixels, uint8_t* plane0, uint8_t* plane1, uint8_t* plane2, int32_t width) {
    for (int32_t k = 0; k < width; ++k) {
        plane2[k] = pixels[3 * k];
        plane1[k] = pixels[3 * k + 1];
        plane0[k] = pixels[3 * k + 2];
    }
}

void JoinSixteenRow(const uint8_t* low, const uint8_t* high, uint8_t* samples, int32_t width) {
    for (int32_t k = 0; k < width; ++k) {
        samples[2 * k] = low[k];
        samples[2 * k + 1] = high[k];
    }
}

void JoinFortyEightRow(const uint8_t* low, const uint8_t* high, uint8_t* plane0, uint8_t* plane1, uint8_t* plane2,
                       int32_t width) {
    for (int32_t k = 0; k < width; ++k) {
        plane2[2 * k] = low[3 * k];
        plane2[2 * k + 1] = high[3 * k];
        plane1[2 * k] = low[3 * k + 1];
        plane1[2 * k + 1] = high[3 * k + 1];
        plane0[2 * k] = low[3 * k + 2];
        plane0[2 * k + 1] = high[3 * k + 2];
    }
}

}  // namespace qlx
