/*
 * Converts strings between UTF-8 and UTF-16 and shortens UTF-8 without splitting a character.
 * Decoding UTF-8 goes through NextCharacter, which turns the library's exceptions into U+FFFD; the
 * other direction pairs surrogates itself and sends code points to AppendUtf8.
 */
#include "driver/utf.h"

#include <utf8.h>

namespace qlxdriver {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

bool IsLeadSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsTrailSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The character at `at`, moving `at` past it; an ill-formed sequence yields U+FFFD and moves
// past its first byte only, so that what follows it is read for itself.
char32_t NextCharacter(std::string::const_iterator& at, std::string::const_iterator end) {
    // The step after a failure counts from this copy, wherever the throwing call left `at`: the
    // bytes C3 41 give U+FFFD, then A.
    const std::string::const_iterator start = at;
    try {
        return utf8::next(at, end);
    } catch (const utf8::exception&) {
        at = start + 1;
        return kReplacement;
    }
}

}  // namespace

// The checked append throws for surrogates and for values above 0x10FFFF, so callers must pass
// neither.
void AppendUtf8(std::string& out, char32_t code) { utf8::append(code, std::back_inserter(out)); }

std::u16string Utf16FromUtf8(const std::string& utf8) {
    std::u16string out;
    for (auto at = utf8.begin(); at != utf8.end();) {
        const char32_t code = NextCharacter(at, utf8.end());
        if (code < 0x10000) {
            out += static_cast<char16_t>(code);
        } else {
            // U+1F600 less 0x10000 is 0xF600: its upper bits 0x3D give D83D, its lower ten bits
            // 0x200 give DE00.
            out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        }
    }
    return out;
}

std::string Utf8FromUtf16(const std::u16string& utf16) {
    std::string out;
    for (size_t i = 0; i < utf16.size(); ++i) {
        const char16_t unit = utf16[i];
        if (IsLeadSurrogate(unit) && i + 1 < utf16.size() && IsTrailSurrogate(utf16[i + 1])) {
            // The increment consumes the trail unit, so the loop does not meet it again as a lone
            // one.
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (utf16[++i] - 0xDC00));
        } else {
            AppendUtf8(out, IsLeadSurrogate(unit) || IsTrailSurrogate(unit) ? kReplacement : unit);
        }
    }
    return out;
}

std::u16string UnitsUpTo(const uint16_t* units, size_t limit) {
    std::u16string out;
    // The limit is tested first, so units[limit] is not read.
    for (size_t i = 0; i < limit && units[i] != 0; ++i) out += static_cast<char16_t>(units[i]);
    return out;
}

std::string CutUtf8(const std::string& utf8, size_t maxBytes) {
    if (utf8.size() <= maxBytes) return utf8;
    // For the bytes C3 A9 and a limit of 1, the byte at 1 is a continuation, so the cut moves back
    // to 0.
    size_t end = maxBytes;
    while (end > 0 && IsContinuation(static_cast<unsigned char>(utf8[end]))) --end;
    return utf8.substr(0, end);
}

}  // namespace qlxdriver
