/*
 * Rewrites text by walking it one UTF-8 sequence at a time, with one decoder and one
 * control-character test behind both rewriting functions. They part ways on a byte that starts no
 * well-formed sequence: Printable spells it out in hex, while EscapeJsonControls copies it
 * unchanged.
 */
#include "host/files/escapes.h"

#include <algorithm>
#include <cstdio>

namespace qlxhost {

namespace {

// The character of the well-formed UTF-8 sequence at `at` and its length; 0 for a byte that
// starts none.
size_t DecodeUtf8(const std::string& text, size_t at, char32_t& c) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        c = lead;
        return 1;
    }
    // A lead above 0xF4 gets length 3 here, so the next line has to reject it by value.
    const size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || at + length > text.size()) return 0;
    // The mask keeps the lead's payload bits: for E2 80 AE it is 0x0F, giving 2, then 0x80, then
    // U+202E.
    c = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        c = c << 6 | (byte(at + i) & 0x3F);
    }
    // Smallest character each length may encode, indexed by length; it rejects overlong forms such
    // as E0 80 8A, which would otherwise pass as a line feed.
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return length;
}

std::string Hex(const char* format, unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

bool IsControlCharacter(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string Printable(const std::string& text, bool keepLines) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        char32_t c = 0;
        const size_t length = DecodeUtf8(text, at, c);
        if (length == 0) {
            out += Hex("\\x%02x", static_cast<unsigned char>(text[at]));
            // Skipping a single byte lets decoding resume at a valid sequence right after the bad
            // byte.
            ++at;
            continue;
        }
        if (IsControlCharacter(c) && !(keepLines && c == '\n')) {
            out += Hex("\\u%04x", static_cast<unsigned>(c));
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
    return out;
}

std::string EscapeJsonControls(std::string json) {
    // Below DEL JSON escapes every control itself: text of such bytes alone stays as it is.
    const auto first = std::find_if(json.begin(), json.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x7F; });
    if (first == json.end()) return json;
    std::string out(json.begin(), first);
    out.reserve(json.size() + 16);
    // Everything before `first` is ASCII, so this starts on a sequence boundary.
    for (size_t at = out.size(); at < json.size();) {
        char32_t c = 0;
        const size_t length = DecodeUtf8(json, at, c);
        // Line feeds between JSON tokens are controls too; the lower bound leaves them alone, as
        // an escape outside a string would break the JSON.
        if (length != 0 && c >= 0x7F && IsControlCharacter(c)) {
            out += Hex("\\u%04x", static_cast<unsigned>(c));
            at += length;
        } else {
            const size_t copied = length == 0 ? 1 : length;
            out.append(json, at, copied);
            at += copied;
        }
    }
    return out;
}

}  // namespace qlxhost
