// The settings of a text layer by name, one scalar each, in the record's order: how a host that
// shows them as named values (attributes, dictionaries) lists and sets them.
#ifndef QLX_DRIVER_TEXT_FIELDS_H
#define QLX_DRIVER_TEXT_FIELDS_H

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "driver/document.h"

namespace qlxdriver {

struct TextField {
    std::string key;  // "text", "faceName", "height", ..., "textParam1".."textParam9", "realParam6"
    std::variant<std::string*, int32_t*, uint8_t*, double*> value;  // into the settings given
};

// Every setting of `settings`: the text and face name, the font's numbers, the whole-text
// parameter, the mode, the numbered integers and reals. The fields point into `settings`.
std::vector<TextField> TextFieldsOf(TextSettings& settings);

}  // namespace qlxdriver

#endif  // QLX_DRIVER_TEXT_FIELDS_H
