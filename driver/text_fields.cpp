/*
 * Lists a TextSettings as named pointers to its members, so that writing through a field changes
 * the settings directly. The settings must therefore outlive the list and stay where they are.
 */
#include "driver/text_fields.h"

namespace qlxdriver {

namespace {

// Names count from 1 while the array counts from 0: the stem "textParam" yields "textParam1" for
// values[0]. The array comes by reference because the fields keep addresses of its elements.
template <size_t N, class T>
void AddNumbered(std::vector<TextField>& fields, const char* stem, std::array<T, N>& values) {
    for (size_t i = 0; i < N; ++i) fields.push_back({stem + std::to_string(i + 1), &values[i]});
}

}  // namespace

std::vector<TextField> TextFieldsOf(TextSettings& s) {
    std::vector<TextField> fields = {
        {"text", &s.text},
        {"faceName", &s.faceName},
        {"height", &s.height},
        {"width", &s.width},
        {"escapement", &s.escapement},
        {"orientation", &s.orientation},
        {"weight", &s.weight},
        {"italic", &s.italic},
        {"underline", &s.underline},
        {"strikeOut", &s.strikeOut},
        {"charSet", &s.charSet},
        {"outPrecision", &s.outPrecision},
        {"clipPrecision", &s.clipPrecision},
        {"quality", &s.quality},
        {"pitchAndFamily", &s.pitchAndFamily},
        {"wholeParam", &s.wholeParam},
        {"modeCode", &s.modeCode},
        {"modeFlag", &s.modeFlag},
    };
    AddNumbered(fields, "textParam", s.textParams);
    AddNumbered(fields, "extraParam", s.extraParams);
    AddNumbered(fields, "realParam", s.realParams);
    return fields;
}

}  // namespace qlxdriver
