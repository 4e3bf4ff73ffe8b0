/*
 * Builds JsonValue trees and looks members up in them.
 */
#include "host/files/json_value.h"

namespace qlxhost {

const JsonValue* JsonValue::Find(const std::string& key) const {
    const JsonValue* found = nullptr;
    // The loop does not stop at a match, so the last of repeated keys wins.
    for (const auto& member : members) {
        if (member.first == key) found = &member.second;
    }
    return found;
}

JsonValue JsonNumber(int64_t value) {
    JsonValue v;
    v.kind = JsonValue::Kind::Number;
    v.number = static_cast<double>(value);
    // WriteJsonValue prints text when there is one, so integers a double would round keep their
    // digits.
    v.text = std::to_string(value);
    return v;
}

JsonValue JsonString(const std::string& utf8) {
    JsonValue v;
    v.kind = JsonValue::Kind::String;
    v.text = utf8;
    return v;
}

JsonValue JsonObject() {
    JsonValue v;
    v.kind = JsonValue::Kind::Object;
    return v;
}

JsonValue JsonArray() {
    JsonValue v;
    v.kind = JsonValue::Kind::Array;
    return v;
}

// The reference holds until another member is added to object, which may move the list.
JsonValue& AddMember(JsonValue& object, const std::string& key, JsonValue value) {
    object.members.emplace_back(key, std::move(value));
    return object.members.back().second;
}

}  // namespace qlxhost
