#include "host/files/json.h"

#include <cmath>

#include "host/files/escapes.h"

namespace qlxhost {

Json JsonDouble(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    return value;
}

std::string JsonText(const Json& value) {
    return EscapeJsonControls(value.dump(2, ' ', false, Json::error_handler_t::replace)) + "\n";
}

std::string JsonScalarText(const Json& value) {
    return EscapeJsonControls(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

bool ParseJson(const std::string& text, Json& value, std::string& error) {
    bool tooDeep = false;
    // The parser holds no stack of its own calls, so depth is checked as it goes; what lies deeper
    // is dropped at once.
    const Json::parser_callback_t depth = [&tooDeep](int level, Json::parse_event_t, Json&) {
        if (level >= kMaxJsonDepth) tooDeep = true;  // the outermost value is at level 0
        return !tooDeep;
    };
    try {
        value = Json::parse(text, depth);
    } catch (const Json::parse_error& e) {
        // "[json.exception.parse_error.101] parse error at line 1, column 9: syntax error ..."
        const std::string what = e.what();
        const size_t place = what.find("line ");
        error = place == std::string::npos ? what : what.substr(place);
        return false;
    }
    if (!tooDeep) return true;
    error = "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return false;
}

}  // namespace qlxhost
