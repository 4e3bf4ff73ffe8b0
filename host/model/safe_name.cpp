/*
 * Makes a file name from a layer's index and name. LayerFileName has SafeNamePart clean the name
 * and then tries suffixes until the folded result is not in `taken`, which the caller must share
 * between all layers of one folder.
 */
#include "host/model/safe_name.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/files/escapes.h"
#include "host/model/document.h"

namespace qlxhost {

namespace {

bool Unsafe(unsigned char c) { return c < 0x20 || c == 0x7F || std::strchr("/\\:*?\"<>|", c) != nullptr; }

// For comparing only; the returned file name keeps its case.
std::string Folded(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

std::string SafeNamePart(const std::string& layerName) {
    // Through UTF-16 and back, so that ill-formed UTF-8 cannot smuggle bytes through; the C1 and
    // bidirectional controls are dropped (the ASCII ones become '_' below).
    std::u16string units = Utf16FromUtf8(layerName);
    units.erase(std::remove_if(units.begin(), units.end(), [](char16_t u) { return u >= 0x80 && IsControlCharacter(u); }),
                units.end());
    const std::string clean = Utf8FromUtf16(units);
    std::string out;
    for (char c : clean) out += Unsafe(static_cast<unsigned char>(c)) ? '_' : c;
    size_t start = 0;
    while (start < out.size() && (out[start] == '.' || out[start] == ' ')) ++start;
    // The cut can leave a space or dot at the end, so trailing ones are stripped only after it.
    out = CutUtf8(out.substr(start), kMaxNameBytesInFileName);
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
    return out.empty() ? "layer" : out;
}

std::string LayerFileName(int index, const std::string& layerName, std::set<std::string>& taken) {
    char number[16];
    std::snprintf(number, sizeof number, "%02d", index);
    const std::string stem = std::string(number) + "-" + SafeNamePart(layerName);
    std::string name = stem + ".png";
    // Index 3 named "Sun" gives 03-Sun.png, then 03-Sun-2.png if that name is taken in any casing,
    // then 03-Sun-3.png.
    for (int extra = 2; taken.count(Folded(name)) != 0; ++extra) name = stem + "-" + std::to_string(extra) + ".png";
    taken.insert(Folded(name));
    return name;
}

}  // namespace qlxhost
