// JSON through nlohmann-json: the documents `info --json`, `dump --json` and `extract` write, and
// the manifests `create --manifest` reads. Objects keep their keys in the order they were made.
#ifndef QLX_HOST_FILES_JSON_H
#define QLX_HOST_FILES_JSON_H

#include <nlohmann/json.hpp>

#include <string>

namespace qlxhost {

using Json = nlohmann::ordered_json;

// Nesting a manifest may have; deeper texts are refused.
constexpr int kMaxJsonDepth = 64;

// A double as the schema writes it: a number that reads back as the same double, or, for what
// JSON cannot hold, the strings "NaN", "Infinity" and "-Infinity".
Json JsonDouble(double value);

// The text of `value`: two spaces per level, a newline at the end, bytes that are not UTF-8
// replaced by U+FFFD, every control character (C1 and bidirectional ones too) escaped.
std::string JsonText(const Json& value);

// A scalar's JSON text on one line (a string quoted), as above.
std::string JsonScalarText(const Json& value);

// Parses `text`. On failure returns false with the line, column and cause in `error`.
bool ParseJson(const std::string& text, Json& value, std::string& error);

}  // namespace qlxhost

#endif  // QLX_HOST_FILES_JSON_H
