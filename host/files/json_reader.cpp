/*
 * Turns JSON text into a JsonValue tree by recursive descent. ParseJson makes a Parser, whose
 * Document reads one value and then accepts nothing but white space after it. Value looks at the
 * next character and hands over to Object, Array, String or Number, and the first two call Value
 * again for what they contain. These methods share one position, at_, and stop at the first fault,
 * so a false return travels straight up and the message Fail wrote stays in error.
 */
#include "host/files/json_reader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "driver/utf.h"

namespace qlxhost {

using qlxdriver::AppendUtf8;
using qlxdriver::Utf16FromUtf8;
using qlxdriver::Utf8FromUtf16;

namespace {

class Parser {
public:
    explicit Parser(const std::string& text) : text_(text) {}

    bool Document(JsonValue& value) {
        if (!Value(value, 0)) return false;
        SkipSpace();
        if (at_ != text_.size()) return Fail("text after the end of the document");
        return true;
    }

    std::string error;

private:
    bool Fail(const std::string& cause) {
        size_t line = 1, column = 1;
        for (size_t i = 0; i < at_ && i < text_.size(); ++i) {
            if (text_[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        error = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + cause;
        return false;
    }

    // strchr also finds the terminating zero of its list, so a zero byte in the text is excluded
    // separately; otherwise it would count as white space.
    void SkipSpace() {
        while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_]) != nullptr && text_[at_] != 0) ++at_;
    }

    // Moves at_ only on a match, so the next word can be tried at the same place. at_ must not lie
    // past the end, where compare throws; Value has checked that.
    bool Literal(const char* word) {
        const size_t length = std::strlen(word);
        if (text_.compare(at_, length, word) != 0) return false;
        at_ += length;
        return true;
    }

    bool Value(JsonValue& value, int depth) {
        // The outermost value has depth 0, so a value inside 64 containers is still read and one
        // inside 65 is refused. The check comes before any further recursion, which bounds the
        // stack used.
        if (depth > kMaxJsonDepth) return Fail("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        SkipSpace();
        if (at_ >= text_.size()) return Fail("the text ends where a value should be");
        const char c = text_[at_];
        if (c == '{') return Object(value, depth);
        if (c == '[') return Array(value, depth);
        if (c == '"') {
            value.kind = JsonValue::Kind::String;
            return String(value.text);
        }
        if (Literal("true")) {
            value.kind = JsonValue::Kind::Bool;
            value.boolean = true;
            return true;
        }
        if (Literal("false")) {
            value.kind = JsonValue::Kind::Bool;
            return true;
        }
        if (Literal("null")) {
            value.kind = JsonValue::Kind::Null;
            return true;
        }
        if (c == '-' || (c >= '0' && c <= '9')) return Number(value);
        return Fail(std::string("unexpected character '") + c + "'");
    }

    bool Object(JsonValue& value, int depth) {
        value.kind = JsonValue::Kind::Object;
        ++at_;
        SkipSpace();
        if (at_ < text_.size() && text_[at_] == '}') {
            ++at_;
            return true;
        }
        for (;;) {
            SkipSpace();
            if (at_ >= text_.size() || text_[at_] != '"') return Fail("an object key must be a string");
            std::string key;
            if (!String(key)) return false;
            SkipSpace();
            if (at_ >= text_.size() || text_[at_] != ':') return Fail("':' must follow an object key");
            ++at_;
            // The member is added first and parsed in place; the reference stays good because the
            // recursion grows only the new value's own lists. A repeated key gets a second entry,
            // and Find returns the last.
            value.members.emplace_back(key, JsonValue{});
            if (!Value(value.members.back().second, depth + 1)) return false;
            SkipSpace();
            if (at_ < text_.size() && text_[at_] == ',') {
                // Going round again demands another key, so a comma right before the closing brace
                // is refused.
                ++at_;
                continue;
            }
            if (at_ < text_.size() && text_[at_] == '}') {
                ++at_;
                return true;
            }
            return Fail("',' or '}' must follow an object member");
        }
    }

    bool Array(JsonValue& value, int depth) {
        value.kind = JsonValue::Kind::Array;
        ++at_;
        SkipSpace();
        if (at_ < text_.size() && text_[at_] == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            value.items.emplace_back();
            if (!Value(value.items.back(), depth + 1)) return false;
            SkipSpace();
            if (at_ < text_.size() && text_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < text_.size() && text_[at_] == ']') {
                ++at_;
                return true;
            }
            return Fail("',' or ']' must follow an array item");
        }
    }

    // Reads four digits into unit, high digit first: 00e9 gives 14 * 16 + 9 = 233. at_ moves only
    // on success, so an error names the place of the first digit.
    bool Hex4(uint32_t& unit) {
        if (at_ + 4 > text_.size()) return Fail("\\u needs four hex digits");
        unit = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = text_[at_ + k];
            unit <<= 4;
            if (h >= '0' && h <= '9') {
                unit |= static_cast<uint32_t>(h - '0');
            } else if (h >= 'a' && h <= 'f') {
                unit |= static_cast<uint32_t>(h - 'a' + 10);
            } else if (h >= 'A' && h <= 'F') {
                unit |= static_cast<uint32_t>(h - 'A' + 10);
            } else {
                return Fail("\\u needs four hex digits");
            }
        }
        at_ += 4;
        return true;
    }

    // \uXXXX, joining a surrogate pair; a lone surrogate becomes U+FFFD.
    bool Escape(std::string& out) {
        uint32_t unit = 0;
        if (!Hex4(unit)) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF && text_.compare(at_, 2, "\\u") == 0) {
            const size_t mark = at_;
            at_ += 2;
            uint32_t low = 0;
            if (!Hex4(low)) return false;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                return true;
            }
            at_ = mark;
        }
        AppendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
        return true;
    }

    bool String(std::string& out) {
        ++at_;
        for (;;) {
            if (at_ >= text_.size()) return Fail("a string is not closed");
            const char c = text_[at_++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) {
                // Steps back so that the reported column is that of the control character itself.
                --at_;
                return Fail("a control character inside a string");
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) return Fail("a string is not closed");
            const char e = text_[at_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u':
                    if (!Escape(out)) return false;
                    break;
                default: return Fail(std::string("unknown escape \\") + e);
            }
        }
    }

    bool Digits() {
        const size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
        return at_ > start;
    }

    bool Number(JsonValue& value) {
        const size_t start = at_;
        if (text_[at_] == '-') ++at_;
        if (!Digits()) return Fail("a number needs digits");
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            if (!Digits()) return Fail("a number needs digits after '.'");
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
            if (!Digits()) return Fail("a number needs digits in its exponent");
        }
        value.kind = JsonValue::Kind::Number;
        // The digits are kept as written beside the double, which may round them: 9007199254740993
        // becomes 9007199254740992 in number but stays whole in text.
        value.text = text_.substr(start, at_ - start);
        value.number = std::strtod(value.text.c_str(), nullptr);
        return true;
    }

    const std::string& text_;
    size_t at_ = 0;
};

}  // namespace

bool ParseJson(const std::string& text, JsonValue& value, std::string& error) {
    Parser parser(text);
    // A fresh value is needed: Object and Array append to the lists they find, and Value does not
    // store a false. After a failure, value holds the part that was read.
    value = JsonValue{};
    if (parser.Document(value)) return true;
    error = parser.error;
    return false;
}

}  // namespace qlxhost
