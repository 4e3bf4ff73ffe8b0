// UTF-8 and UTF-16 conversion for the host's own strings: layer names, text settings, JSON.
#ifndef QLX_DRIVER_UTF_H
#define QLX_DRIVER_UTF_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace qlxdriver {

// Ill-formed input (lone surrogates, bad UTF-8 sequences) becomes U+FFFD, so every string
// converts; names from files and command lines are outside input.
std::u16string Utf16FromUtf8(const std::string& utf8);
std::string Utf8FromUtf16(const std::u16string& utf16);

// The units before the first zero unit, reading at most `limit` units: fields of fixed size need
// not end with a zero unit.
std::u16string UnitsUpTo(const uint16_t* units, size_t limit);

// Appends one character (a code point up to U+10FFFF) in UTF-8.
void AppendUtf8(std::string& out, char32_t code);

// The longest prefix of `utf8` that has at most `maxBytes` bytes and ends on a character boundary.
std::string CutUtf8(const std::string& utf8, size_t maxBytes);

}  // namespace qlxdriver

#endif  // QLX_DRIVER_UTF_H
