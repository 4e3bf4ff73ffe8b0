/*
 * Maps document and layer properties to named image attributes and back, with defaults for absent
 * ones. Text settings go through one list of typed fields from TextFieldsOf, visited by PutField
 * when writing and TakeField when reading, so both directions share the same keys and types. The
 * presence of the "text" key decides whether a layer is read as a text layer. Resolution and
 * compression use the image library's common attribute names, so values from other formats are
 * accepted as well.
 */
#include "bridges/imageio/attributes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "driver/text_fields.h"

namespace qlximageio {

using OIIO::ImageSpec;
using qlxdriver::Layer;
using qlxdriver::Resolution;
using qlxdriver::TextSettings;

namespace {

constexpr char kName[] = "oiio:subimagename";
constexpr char kOpacity[] = "qlx:opacity";
constexpr char kVisible[] = "qlx:visible";
constexpr char kTextLayer[] = "qlx:textLayer";
constexpr char kFlag107[] = "qlx:flag107";
constexpr char kFlag115[] = "qlx:flag115";
constexpr char kTextPrefix[] = "qlx:text:";
constexpr int32_t kDefaultDpi = 72;
constexpr int32_t kMaxDpi = 500000;  // the most a document keeps exactly (pixels per metre in 32 bits)
constexpr int32_t kDefaultJpegQuality = 90;

// The prefix keeps text fields apart from the layer's own attributes: the field "text" becomes
// "qlx:text:text".
std::string TextKey(const std::string& field) { return kTextPrefix + field; }

// One text setting as an attribute of its own type.
struct PutField {
    ImageSpec& spec;
    const std::string& key;
    void operator()(const std::string* v) const { spec.attribute(key, *v); }
    void operator()(const int32_t* v) const { spec.attribute(key, *v); }
    void operator()(const uint8_t* v) const { spec.attribute(key, static_cast<int>(*v)); }
    // The type is named so that the value is stored as a double; the plain overload would cut it
    // to a float.
    void operator()(const double* v) const { spec.attribute(key, OIIO::TypeDesc::DOUBLE, v); }
};

// One text setting from its attribute; a setting without one stays 0.
struct TakeField {
    const OIIO::ParamValue* p;
    const std::string& key;
    std::string& error;
    bool operator()(std::string* v) const { return *v = p->get_string(0), true; }
    bool operator()(int32_t* v) const { return *v = p->get_int(), true; }
    bool operator()(uint8_t* v) const {
        const int value = p->get_int();
        // Checked before narrowing, as 300 would otherwise wrap to 44 unnoticed.
        if (value < 0 || value > 255) {
            error = key + " is " + std::to_string(value) + ", want 0 to 255";
            return false;
        }
        return *v = static_cast<uint8_t>(value), true;
    }
    bool operator()(double* v) const {
        // A double is read at full precision; other types, such as a float written by another
        // program, are converted.
        return *v = p->type() == OIIO::TypeDesc::DOUBLE ? p->get<double>() : p->get_float(), true;
    }
};

int32_t Dpi(float value, float perInch) {
    const double dpi = static_cast<double>(value) * perInch;
    // The negated test catches NaN as well as zero, negative values and those below 1.
    if (!(dpi >= 1)) return kDefaultDpi;  // also NaN
    // Capping before rounding keeps a huge or infinite value within the 32-bit result. For
    // example, 118.11 per cm times 2.54 is 299.9994, which gives 300.
    return static_cast<int32_t>(std::lround(std::min<double>(dpi, kMaxDpi)));
}

}  // namespace

void PutResolution(const Resolution& resolution, ImageSpec& spec) {
    // If either value is not positive, neither is written, and ResolutionOf then falls back to 72
    // for both.
    if (resolution.x <= 0 || resolution.y <= 0) return;
    spec.attribute("XResolution", static_cast<float>(resolution.x));
    spec.attribute("YResolution", static_cast<float>(resolution.y));
    spec.attribute("ResolutionUnit", "in");
}

Resolution ResolutionOf(const ImageSpec& spec) {
    const std::string unit = spec.get_string_attribute("ResolutionUnit", "in");
    // Stays 0 for an unknown unit, which makes Dpi return 72 whatever the numbers say.
    float perInch = 0;
    if (unit == "in" || unit == "inch") {
        perInch = 1;
    } else if (unit == "cm") {
        perInch = 2.54f;
    } else if (unit == "m") {
        perInch = 0.0254f;
    }
    return {Dpi(spec.get_float_attribute("XResolution", kDefaultDpi), perInch),
            Dpi(spec.get_float_attribute("YResolution", kDefaultDpi), perInch)};
}

void PutLayer(const Layer& layer, ImageSpec& spec) {
    spec.attribute(kName, layer.name);
    spec.attribute(kOpacity, layer.opacity);
    spec.attribute(kVisible, layer.visible ? 1 : 0);
    spec.attribute(kTextLayer, layer.textKind ? 1 : 0);
    spec.attribute(kFlag107, layer.flag107);
    spec.attribute(kFlag115, layer.flag115);
    if (!layer.text) return;
    // The fields point into the settings and TakeField writes through them, so a const layer needs
    // a copy here. The copy must outlive the loop.
    TextSettings text = *layer.text;
    for (const qlxdriver::TextField& field : qlxdriver::TextFieldsOf(text)) {
        const std::string key = TextKey(field.key);
        std::visit(PutField{spec, key}, field.value);
    }
}

bool TakeLayer(const ImageSpec& spec, int number, Layer& layer, std::string& error) {
    layer.name = spec.get_string_attribute(kName, "Layer " + std::to_string(number));
    layer.opacity = spec.get_int_attribute(kOpacity, 255);
    layer.visible = spec.get_int_attribute(kVisible, 1) != 0;
    // Only the lowest bit counts: 3 gives 1 and 2 gives 0.
    layer.flag115 = spec.get_int_attribute(kFlag115, 0) & 1;
    // The settings make a text layer; the kind alone is what the plug-in reports of one.
    if (spec.find_attribute(TextKey("text")) == nullptr) return true;
    layer.textKind = true;
    // Starts from fresh settings, so fields without an attribute keep their initial values.
    layer.text.emplace();
    for (const qlxdriver::TextField& field : qlxdriver::TextFieldsOf(*layer.text)) {
        const std::string key = TextKey(field.key);
        const OIIO::ParamValue* p = spec.find_attribute(key);
        if (p != nullptr && !std::visit(TakeField{p, key, error}, field.value)) return false;
    }
    return true;
}

bool QualityOf(const ImageSpec& spec, int32_t& quality, std::string& error) {
    const std::string compression = spec.get_string_attribute("compression", "lossless");
    quality = 100;
    // Other names (a source file's own coding, carried over by the tools) save lossless.
    if (compression.compare(0, 4, "jpeg") != 0) return true;
    if (compression == "jpeg") return quality = kDefaultJpegQuality, true;
    const std::string digits = compression.substr(compression.find(':') + 1);
    // The length test comes first, so index 4 exists and at least one character follows the colon.
    // At most three digits keep stoi from overflowing. "jpeg:85" gives 85; "jpeg:", "jpeg:0" and
    // "jpegxl" end up as 0 and are refused below.
    const bool number = compression.size() > 5 && compression[4] == ':' && digits.size() <= 3 &&
                        digits.find_first_not_of("0123456789") == std::string::npos;
    const int value = number ? std::stoi(digits) : 0;
    if (value < 1 || value > 100) {
        error = "compression \"" + compression + "\": want \"lossless\" or \"jpeg:N\" with a quality N from 1 to 100";
        return false;
    }
    quality = value;
    return true;
}

}  // namespace qlximageio
