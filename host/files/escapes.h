// What the host prints never drives a terminal: control characters (C0, DEL, the C1 controls such
// as U+009B, which some terminals take as an escape sequence's start) and the bidirectional
// controls (U+202E and the others, which reorder what the user sees) are shown as escapes.
#ifndef QLX_HOST_FILES_ESCAPES_H
#define QLX_HOST_FILES_ESCAPES_H

#include <cstdint>
#include <string>

namespace qlxhost {

// C0 controls, DEL, C1 controls and the bidirectional controls (U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069).
bool IsControlCharacter(char32_t c);

// `text` for a terminal: each control character as \u followed by four hex digits, each byte
// that is not UTF-8 as \x and two hex digits. Line ends too are escaped unless `keepLines`.
std::string Printable(const std::string& text, bool keepLines = false);

// JSON text whose C1 and bidirectional controls and DEL (which JSON lets stand as they are) are
// escaped as \u followed by four hex digits; they can only stand inside its strings.
std::string EscapeJsonControls(std::string json);

}  // namespace qlxhost

#endif  // QLX_HOST_FILES_ESCAPES_H
