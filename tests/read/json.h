// A small JSON reader for the fixtures' expected values: objects, arrays, strings (UTF-8, with the
// common escapes), numbers, true, false and null. Malformed input fails the test that reads it.
#ifndef QLX_TESTS_READ_JSON_H
#define QLX_TESTS_READ_JSON_H

#include <map>
#include <string>
#include <vector>

namespace qlxread {

struct Json {
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<Json> array;
    std::map<std::string, Json> object;

    bool has(const std::string& key) const { return object.count(key) != 0; }
    const Json& operator[](const std::string& key) const { return object.at(key); }
    const Json& operator[](size_t index) const { return array.at(index); }
    int integer() const { return static_cast<int>(number); }
};

// Parses `text`; false (with `error` set) when it is not one JSON value.
bool ParseJson(const std::string& text, Json* value, std::string* error);

}  // namespace qlxread

#endif  // QLX_TESTS_READ_JSON_H
