// A JSON value as a tree: what the reader makes of a text, and what the structure dump builds
// before it is printed as JSON or as text.
#ifndef QLX_HOST_JSON_VALUE_H
#define QLX_HOST_JSON_VALUE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qlxhost {

struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;  // a string's UTF-8 content, or a number as written
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;

    // The member named `key` of an object (the last one when a key repeats), else null.
    const JsonValue* Find(const std::string& key) const;
};

// Builders of values.
JsonValue JsonNumber(int64_t value);
JsonValue JsonString(const std::string& utf8);
JsonValue JsonObject();
JsonValue JsonArray();
// Adds a member to an object value and returns the new member's value.
JsonValue& AddMember(JsonValue& object, const std::string& key, JsonValue value);

}  // namespace qlxhost

#endif  // QLX_HOST_JSON_VALUE_H
