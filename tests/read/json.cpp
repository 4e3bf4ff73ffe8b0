/*
 * Turns JSON text into a tree of Json values by recursive descent, for the tests' expectation
 * file. A single position moves forward through the text: Value looks at the next character and
 * hands over to the matching routine, and objects and arrays call Value again for their contents.
 * Each routine returns false at the first mismatch, and this passes straight up to Document, which
 * reports the position reached. Values are filled in place, so after a failure the result may be
 * partly built.
 */
#include "tests/read/json.h"

#include <cstdlib>

namespace qlxread {
namespace {

class Parser {
public:
    explicit Parser(const std::string& text) : text_(text) {}

    bool Document(Json* value, std::string* error) {
        // Trailing white space is skipped before the end check, so anything else after the first
        // value is an error.
        bool ok = Value(value) && (Space(), at_ == text_.size());
        if (!ok) *error = "malformed JSON near byte " + std::to_string(at_);
        return ok;
    }

private:
    void Space() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t'))
            ++at_;
    }

    // Skips white space first and consumes the character only on a match, so callers can try one
    // character and then another.
    bool Take(char c) {
        Space();
        if (at_ >= text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }

    bool Word(const char* word) {
        std::string w(word);
        // Near the end of the text compare sees only the rest, so a cut-off word such as tru does
        // not match.
        if (text_.compare(at_, w.size(), w) != 0) return false;
        at_ += w.size();
        return true;
    }

    bool Value(Json* v) {
        Space();
        if (at_ >= text_.size()) return false;
        char c = text_[at_];
        if (c == '{') return Object(v);
        if (c == '[') return Array(v);
        if (c == '"') return (v->kind = Json::kString, String(&v->string));
        if (Word("true")) return (v->kind = Json::kBool, v->boolean = true, true);
        if (Word("false")) return (v->kind = Json::kBool, true);
        // Nothing is set for null; the value stays as it was created.
        if (Word("null")) return true;
        return Number(v);
    }

    bool Object(Json* v) {
        v->kind = Json::kObject;
        ++at_;
        if (Take('}')) return true;
        do {
            std::string key;
            Space();
            // The short circuit matters: the entry is created only after the key and the colon
            // have been read. A repeated key parses into the same entry.
            if (!String(&key) || !Take(':') || !Value(&v->object[key])) return false;
        } while (Take(','));
        return Take('}');
    }

    bool Array(Json* v) {
        v->kind = Json::kArray;
        ++at_;
        if (Take(']')) return true;
        do {
            // The element is added first and then parsed in place, which avoids copying nested
            // trees.
            v->array.emplace_back();
            if (!Value(&v->array.back())) return false;
        } while (Take(','));
        return Take(']');
    }

    // Writes one, two or three bytes depending on the size of the code. For example, 0xE9 becomes
    // C3 A9: 0xC0 | 3 and 0x80 | 0x29.
    static void AppendUtf8(std::string* out, unsigned code) {
        if (code < 0x80) {
            *out += static_cast<char>(code);
        } else if (code < 0x800) {
            *out += static_cast<char>(0xC0 | code >> 6);
            *out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            *out += static_cast<char>(0xE0 | code >> 12);
            *out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    bool String(std::string* out) {
        if (at_ >= text_.size() || text_[at_] != '"') return false;
        ++at_;
        while (at_ < text_.size() && text_[at_] != '"') {
            char c = text_[at_++];
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (at_ >= text_.size()) return false;
            char e = text_[at_++];
            switch (e) {
                case 'n': *out += '\n'; break;
                case 't': *out += '\t'; break;
                case 'r': *out += '\r'; break;
                case 'u':
                    if (at_ + 4 > text_.size()) return false;
                    AppendUtf8(out, static_cast<unsigned>(std::strtoul(text_.substr(at_, 4).c_str(), nullptr, 16)));
                    at_ += 4;
                    break;
                // A quote, a backslash or a slash after the backslash stands for itself.
                default: *out += e; break;
            }
        }
        // The loop ends at a closing quote or at the end of the text, so this fails exactly when
        // the string is not closed.
        return Take('"');
    }

    bool Number(Json* v) {
        const char* start = text_.c_str() + at_;
        char* end = nullptr;
        v->number = std::strtod(start, &end);
        // If strtod consumed nothing, there is no number here. Otherwise its end pointer gives the
        // length, so 12] moves the position by 2.
        if (end == start) return false;
        v->kind = Json::kNumber;
        at_ += static_cast<size_t>(end - start);
        return true;
    }

    // Only a reference is kept, so the text must outlive the parser; ParseJson uses the parser
    // within a single expression.
    const std::string& text_;
    size_t at_ = 0;
};

}  // namespace

bool ParseJson(const std::string& text, Json* value, std::string* error) { return Parser(text).Document(value, error); }

}  // namespace qlxread
