// A small JSON reader for the manifests that `create --manifest` takes: the whole text into a tree
// of values, members kept in their order. Nesting is bounded, so a hostile manifest cannot
// exhaust the stack.
#ifndef QLX_HOST_JSON_READER_H
#define QLX_HOST_JSON_READER_H

#include <string>

#include "host/files/json_value.h"

namespace qlxhost {

constexpr int kMaxJsonDepth = 64;

// On failure returns false with the line, column and cause in `error`.
bool ParseJson(const std::string& text, JsonValue& value, std::string& error);

}  // namespace qlxhost

#endif  // QLX_HOST_JSON_READER_H
