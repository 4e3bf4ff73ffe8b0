/*
 * Turns the settings of a text layer into "key=value" lines and back. Both directions walk the
 * driver's field list through ForEachField: Formatter appends one line per field, and Parser fills
 * each field from a map of the lines, so the two stay in step. Escaping keeps line feeds out of
 * the values, which the split into lines depends on.
 */
#include "bridges/gimp/layer_parasites.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <variant>

#include "driver/text_fields.h"

namespace qlxgimp {

namespace {

using qlxdriver::TextSettings;

constexpr const char* kVersion = "1";

// Calls visit(key, field) for every setting, in the driver's order of the record.
template <class Visit>
void ForEachField(TextSettings& s, Visit&& visit) {
    for (const qlxdriver::TextField& field : qlxdriver::TextFieldsOf(s)) {
        // The variant holds a pointer to the field itself, so the visitor gets a reference it can
        // write through.
        std::visit([&](auto* value) { visit(field.key, *value); }, field.value);
    }
}

std::string Escaped(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        // Unsigned, so that UTF-8 bytes from 0x80 up do not count as negative and fall below 0x20;
        // they pass through unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool Unescaped(const std::string& value, std::string& out) {
    out.clear();
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        if (++i == value.size()) return false;
        switch (value[i]) {
            case '\\': out += '\\'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 'x': {
                // For \x1b, high is 1 and low is 11, which gives 27. A missing or bad digit leaves
                // low at -1. On success i moves to the second digit, and the loop steps past it.
                const int high = i + 2 < value.size() ? HexDigit(value[i + 1]) : -1;
                const int low = high >= 0 ? HexDigit(value[i + 2]) : -1;
                if (low < 0) return false;
                out += static_cast<char>(high * 16 + low);
                i += 2;
                break;
            }
            default: return false;
        }
    }
    return true;
}

template <class Number>
std::string Decimal(Number value) {
    // 64 characters hold an int32_t as well as the shortest form of a double that reads back the
    // same.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// The whole of `value` as a number that fits `Number`.
template <class Number>
bool ParseNumber(const std::string& value, Number& out) {
    using Wide = std::conditional_t<std::is_integral_v<Number>, int64_t, double>;
    Wide wide{};
    const char* end = value.data() + value.size();
    const auto result = std::from_chars(value.data(), end, wide);
    // Trailing characters fail too, so "12a" is refused. Integers are read as int64_t first, so
    // "300" for a uint8_t parses and then fails the range check.
    if (result.ec != std::errc() || result.ptr != end) return false;
    if constexpr (std::is_integral_v<Number>) {
        if (wide < std::numeric_limits<Number>::min() || wide > std::numeric_limits<Number>::max()) return false;
    }
    out = static_cast<Number>(wide);
    return true;
}

struct Formatter {
    std::string& out;
    void operator()(const std::string& key, const std::string& value) const { Line(key, Escaped(value)); }
    void operator()(const std::string& key, uint8_t value) const { Line(key, Decimal(int{value})); }
    void operator()(const std::string& key, int32_t value) const { Line(key, Decimal(value)); }
    void operator()(const std::string& key, double value) const { Line(key, Decimal(value)); }
    void Line(const std::string& key, const std::string& value) const { out += key + "=" + value + "\n"; }
};

struct Parser {
    const std::map<std::string, std::string>& lines;
    std::string& error;

    template <class Field>
    void operator()(const std::string& key, Field& field) const {
        const auto line = lines.find(key);
        // A missing key keeps the field's default. After the first failure the remaining fields
        // are skipped, so error keeps the first cause.
        if (line == lines.end() || !error.empty()) return;
        if (!Parse(line->second, field)) error = "the text setting " + key + " has the value \"" + line->second + "\"";
    }
    static bool Parse(const std::string& value, std::string& field) { return Unescaped(value, field); }
    template <class Number>
    static bool Parse(const std::string& value, Number& field) {
        return ParseNumber(value, field);
    }
};

}  // namespace

std::string FormatTextSettings(const TextSettings& settings) {
    std::string out = std::string("version=") + kVersion + "\n";
    // ForEachField takes a mutable record because Parser writes through it, so the const settings
    // are copied.
    TextSettings fields = settings;
    ForEachField(fields, Formatter{out});
    return out;
}

bool ParseTextSettings(const std::string& data, TextSettings& settings, std::string& error) {
    std::map<std::string, std::string> lines;
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\n', start);
        if (end == std::string::npos) end = data.size();
        const std::string line = data.substr(start, end - start);
        start = end + 1;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            error = "the text settings hold a line without '=': \"" + line + "\"";
            return false;
        }
        // The split is at the first '=', so a value may hold more of them: "k=a=b" gives "a=b". A
        // repeated key keeps its last value.
        lines[line.substr(0, equals)] = line.substr(equals + 1);
    }
    // A missing version reads as an empty string and fails here, as does empty data.
    if (lines["version"] != kVersion) {
        error = "the text settings are of version \"" + lines["version"] + "\", not " + kVersion;
        return false;
    }
    settings = TextSettings{};
    // Parser takes a non-empty error as a failure already met, so a leftover message would make it
    // skip the fields. After a failure settings may be partly filled.
    error.clear();
    ForEachField(settings, Parser{lines, error});
    return error.empty();
}

}  // namespace qlxgimp
