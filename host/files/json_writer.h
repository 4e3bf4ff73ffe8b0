// A small JSON writer: pretty-printed, two spaces per level, keys in the order they are written.
#ifndef QLX_HOST_JSON_WRITER_H
#define QLX_HOST_JSON_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/files/json_value.h"

namespace qlxhost {

class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out) {}

    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // Inside an object every value is preceded by its key.
    void Key(const std::string& key);

    void String(const std::string& utf8);
    void Int(int64_t value);
    void Bool(bool value);
    // 17 significant digits, so the value reads back bit for bit; NaN and the infinities, which
    // JSON cannot hold, are the strings "NaN", "Infinity" and "-Infinity".
    void Double(double value);
    // A value already in JSON form.
    void Raw(const std::string& text);

private:
    void BeforeValue();
    void Close(char bracket);
    void NewLine();

    std::string& out_;
    // One entry per open object or array: whether it holds a value yet.
    std::vector<bool> filled_;
    bool afterKey_ = false;
};

// Writes a whole tree; numbers as they were written or built.
void WriteJsonValue(JsonWriter& json, const JsonValue& value);

// The JSON text of a string: quoted, with quotes, backslashes and control characters escaped,
// and bytes that are not UTF-8 replaced by U+FFFD.
std::string JsonQuote(const std::string& text);

}  // namespace qlxhost

#endif  // QLX_HOST_JSON_WRITER_H
