/*
 * Appends JSON text to the caller's string as the calls come in. Keys and values go through
 * BeforeValue, which puts the comma, line break and indentation they need according to two pieces
 * of state: filled_, with an entry per open container, and afterKey_. WriteJsonValue walks a
 * JsonValue tree and drives a JsonWriter through the same public calls. Nesting is up to the
 * caller: each Begin needs its matching End.
 */
#include "host/files/json_writer.h"

#include <utf8.h>

#include <cmath>
#include <cstdio>

namespace qlxhost {

std::string JsonQuote(const std::string& text) {
    // JSON is UTF-8: what is not (a file name, say) is shown with U+FFFD.
    const std::string utf8 = utf8::replace_invalid(text);
    std::string out = "\"";
    for (char c : utf8) {
        // Compared as unsigned: where char is signed, the bytes of a non-ASCII character would be
        // negative and pass for control characters.
        const unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", u);
                    out += escape;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

void JsonWriter::NewLine() {
    out_ += '\n';
    out_.append(2 * filled_.size(), ' ');
}

// In an object with a = 1, Key gets the new indented line here, and Int then finds afterKey_ set
// and adds just the 1 on that line. A value outside any container gets nothing before it.
void JsonWriter::BeforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (filled_.empty()) return;
    if (filled_.back()) out_ += ',';
    filled_.back() = true;
    NewLine();
}

void JsonWriter::Key(const std::string& key) {
    BeforeValue();
    out_ += JsonQuote(key);
    out_ += ": ";
    afterKey_ = true;
}

void JsonWriter::BeginObject() {
    BeforeValue();
    out_ += '{';
    filled_.push_back(false);
}

void JsonWriter::BeginArray() {
    BeforeValue();
    out_ += '[';
    filled_.push_back(false);
}

void JsonWriter::Close(char bracket) {
    const bool filled = filled_.back();
    // Popped before NewLine, so the bracket is indented like the line that opened the container.
    // An empty container closes at once, as {}, and the outermost one ends the text with a
    // newline.
    filled_.pop_back();
    if (filled) NewLine();
    out_ += bracket;
    if (filled_.empty()) out_ += '\n';
}

void JsonWriter::EndObject() { Close('}'); }
void JsonWriter::EndArray() { Close(']'); }

void JsonWriter::String(const std::string& utf8) {
    BeforeValue();
    out_ += JsonQuote(utf8);
}

void JsonWriter::Int(int64_t value) {
    BeforeValue();
    out_ += std::to_string(value);
}

void JsonWriter::Bool(bool value) {
    BeforeValue();
    out_ += value ? "true" : "false";
}

void JsonWriter::Double(double value) {
    // String calls BeforeValue itself, so these cases return before the call below; a second one
    // would add a stray comma.
    if (std::isnan(value)) return String("NaN");
    if (std::isinf(value)) return String(value > 0 ? "Infinity" : "-Infinity");
    BeforeValue();
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    out_ += text;
}

void JsonWriter::Raw(const std::string& text) {
    BeforeValue();
    out_ += text;
}

void WriteJsonValue(JsonWriter& json, const JsonValue& value) {
    switch (value.kind) {
        case JsonValue::Kind::Null: json.Raw("null"); break;
        case JsonValue::Kind::Bool: json.Bool(value.boolean); break;
        case JsonValue::Kind::Number:
            // A number without text, set only as a double, is formatted by the writer.
            if (value.text.empty()) {
                json.Double(value.number);
            } else {
                json.Raw(value.text);
            }
            break;
        case JsonValue::Kind::String: json.String(value.text); break;
        case JsonValue::Kind::Array:
            json.BeginArray();
            for (const JsonValue& item : value.items) WriteJsonValue(json, item);
            json.EndArray();
            break;
        case JsonValue::Kind::Object:
            json.BeginObject();
            for (const auto& member : value.members) {
                json.Key(member.first);
                WriteJsonValue(json, member.second);
            }
            json.EndObject();
            break;
    }
}

}  // namespace qlxhost
