/*
 * Turns a Document into its JSON description and reads such a description back, checking the
 * members it takes. DocumentJson builds the object with LayerJson and TextJson; ReadManifest goes
 * the other way through ReadSmallFile, ParseJson and ReadTop, which has ReadLayer and ReadText
 * read the nested parts. Both directions take the font keys from kFontFields and the numbered keys
 * from Numbered, so writer and reader agree on them. The readers report through one Fields object:
 * the first failure ends the read, and ReadManifest puts the file's path before its message. Keys
 * that no reader asks for are passed over.
 */
#include "host/model/manifest.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>

#include "host/files/file_system.h"
#include "host/files/json.h"

namespace qlxhost {

namespace {

// The most dots per inch a document keeps exactly (the file holds pixels per metre in 32 bits).
constexpr int64_t kMaxDpi = 500000;
constexpr int64_t kMaxManifestBytes = int64_t{16} << 20;

// One font member by its JSON key. Exactly one of the two pointers is set in each row, and which
// one it is also decides the range ReadText accepts: all of int32_t, or 0 to 255.
struct FontField {
    const char* key;
    int32_t TextSettings::*integer;
    uint8_t TextSettings::*byte;
};

const FontField kFontFields[] = {
    {"height", &TextSettings::height, nullptr},
    {"width", &TextSettings::width, nullptr},
    {"escapement", &TextSettings::escapement, nullptr},
    {"orientation", &TextSettings::orientation, nullptr},
    {"weight", &TextSettings::weight, nullptr},
    {"italic", nullptr, &TextSettings::italic},
    {"underline", nullptr, &TextSettings::underline},
    {"strikeOut", nullptr, &TextSettings::strikeOut},
    {"charSet", nullptr, &TextSettings::charSet},
    {"outPrecision", nullptr, &TextSettings::outPrecision},
    {"clipPrecision", nullptr, &TextSettings::clipPrecision},
    {"quality", nullptr, &TextSettings::quality},
    {"pitchAndFamily", nullptr, &TextSettings::pitchAndFamily},
};

// Keys count from 1 while the arrays count from 0: "textParam" with 0 gives "textParam1".
std::string Numbered(const char* stem, size_t i) { return stem + std::to_string(i + 1); }

Json TextJson(const TextSettings& text) {
    Json font = Json::object();
    for (const FontField& field : kFontFields) {
        font[field.key] = field.integer != nullptr ? text.*field.integer : text.*field.byte;
    }
    // wholeParam and the realParams go through JsonDouble because JSON has no notation for NaN or
    // the infinities; Fields::Double takes them back as strings.
    Json json = {{"text", text.text}, {"faceName", text.faceName}, {"font", font},
                 {"wholeParam", JsonDouble(text.wholeParam)}, {"modeCode", text.modeCode},
                 {"modeFlag", text.modeFlag}};
    for (size_t i = 0; i < text.textParams.size(); ++i) json[Numbered("textParam", i)] = text.textParams[i];
    for (size_t i = 0; i < text.extraParams.size(); ++i) json[Numbered("extraParam", i)] = text.extraParams[i];
    for (size_t i = 0; i < text.realParams.size(); ++i) json[Numbered("realParam", i)] = JsonDouble(text.realParams[i]);
    return json;
}

// `index` counts from 0 and only informs: ReadLayer goes by the position in the array and reads
// neither "index" nor "hasMask".
Json LayerJson(size_t index, const Layer& layer, bool manifest) {
    Json json = {{"index", index},
                 {"name", layer.name},
                 {"kind", layer.textKind ? "text" : "raster"},
                 {"left", layer.left},
                 {"top", layer.top},
                 {"right", layer.right},
                 {"bottom", layer.bottom},
                 {"visible", layer.visible},
                 {"opacity", layer.opacity},
                 {"hasMask", layer.hasMask},
                 {"flags", {{"-107", layer.flag107}, {"-115", layer.flag115}}}};
    // Without text settings the key is left out rather than written as null, which ReadText would
    // refuse as not an object.
    if (layer.text) json["text"] = TextJson(*layer.text);
    // Written even when the name is empty, since ReadLayer demands the key.
    if (manifest) json["image"] = layer.image;
    return json;
}

// Typed reading of members, each failure naming its place in the manifest.
class Fields {
public:
    // The string is held by reference and must outlive this object; in ReadManifest it is the same
    // `cause` that the other steps fill.
    explicit Fields(std::string& error) : error_(error) {}

    // Returns false so that a check can end with this call. The caller must stop then, or a later
    // failure would overwrite the message.
    bool Fail(const std::string& place, const std::string& cause) {
        error_ = place + ": " + cause;
        return false;
    }

    bool Object(const Json& value, const std::string& place) {
        return value.is_object() || Fail(place, "want an object");
    }

    // The member `key` of an object, or null.
    static const Json* Find(const Json& object, const char* key) {
        // The pointer leads into the parsed tree and holds only while that tree lives unchanged. A
        // member set to null is found, so it fails the type checks below instead of counting as
        // absent.
        const auto found = object.find(key);
        return found == object.end() ? nullptr : &*found;
    }

    // An integer member from `low` to `high`; absent, `out` keeps its value unless `required`.
    template <typename T>
    bool Int(const Json& object, const char* key, const std::string& place, int64_t low, int64_t high,
             bool required, T& out) {
        const Json* value = Find(object, key);
        const std::string where = place + "." + key;
        if (value == nullptr) return !required || Fail(where, "missing");
        // Reading through double lets 3.0 pass as 3, while 3.5 fails the floor test. The bounds
        // used in this file fit in 32 bits, which double holds exactly. The 0 for a non-number is
        // a filler: the type is tested again first.
        const double n = value->is_number() ? value->get<double>() : 0;
        if (!value->is_number() || n != std::floor(n) || n < static_cast<double>(low) ||
            n > static_cast<double>(high)) {
            return Fail(where, "want an integer from " + std::to_string(low) + " to " + std::to_string(high) +
                                   ", have " + Shown(*value));
        }
        // Written only after the checks, so a refused value leaves `out` as it was. The range
        // passed in must fit T, as 0 to 255 does for the byte members.
        out = static_cast<T>(n);
        return true;
    }

    bool Int32(const Json& object, const char* key, const std::string& place, int32_t& out) {
        return Int(object, key, place, INT32_MIN, INT32_MAX, false, out);
    }

    bool Bool(const Json& object, const char* key, const std::string& place, bool& out) {
        const Json* value = Find(object, key);
        if (value == nullptr) return true;
        if (!value->is_boolean()) return Fail(place + "." + key, "want true or false, have " + Shown(*value));
        out = value->get<bool>();
        return true;
    }

    bool String(const Json& object, const char* key, const std::string& place, bool required, std::string& out) {
        const Json* value = Find(object, key);
        if (value == nullptr) return !required || Fail(place + "." + key, "missing");
        if (!value->is_string()) return Fail(place + "." + key, "want a string, have " + Shown(*value));
        out = value->get<std::string>();
        return true;
    }

    // A number, or one of the strings that stand for what JSON cannot hold.
    bool Double(const Json& object, const char* key, const std::string& place, double& out) {
        const Json* value = Find(object, key);
        if (value == nullptr) return true;
        if (value->is_number()) {
            out = value->get<double>();
            return true;
        }
        if (value->is_string()) {
            const std::string& text = value->get_ref<const std::string&>();
            // The spelling must match in full, case included; another string, even "1.5", falls
            // through to the failure below.
            if (text == "NaN") return out = std::numeric_limits<double>::quiet_NaN(), true;
            if (text == "Infinity") return out = std::numeric_limits<double>::infinity(), true;
            if (text == "-Infinity") return out = -std::numeric_limits<double>::infinity(), true;
        }
        return Fail(place + "." + key, "want a number, \"NaN\", \"Infinity\" or \"-Infinity\", have " + Shown(*value));
    }

private:
    static std::string Shown(const Json& value) {
        if (value.is_array()) return "an array";
        if (value.is_object()) return "an object";
        return JsonScalarText(value);
    }

    std::string& error_;
};

// Absent members keep what `text` held, so it must come in with its defaults. On failure the
// members read so far stay changed.
bool ReadText(Fields& f, const Json& object, const std::string& place, TextSettings& text) {
    if (!f.Object(object, place) || !f.String(object, "text", place, false, text.text) ||
        !f.String(object, "faceName", place, false, text.faceName)) {
        return false;
    }
    if (const Json* font = Fields::Find(object, "font"); font != nullptr) {
        const std::string fontPlace = place + ".font";
        if (!f.Object(*font, fontPlace)) return false;
        for (const FontField& field : kFontFields) {
            const bool ok = field.integer != nullptr
                                ? f.Int32(*font, field.key, fontPlace, text.*field.integer)
                                : f.Int(*font, field.key, fontPlace, 0, 255, false, text.*field.byte);
            if (!ok) return false;
        }
    }
    if (!f.Double(object, "wholeParam", place, text.wholeParam) || !f.Int32(object, "modeCode", place, text.modeCode) ||
        !f.Int32(object, "modeFlag", place, text.modeFlag)) {
        return false;
    }
    // The array's size in `text` decides which keys are asked for, so surplus numbered keys in a
    // manifest are ignored without an error.
    for (size_t i = 0; i < text.textParams.size(); ++i) {
        if (!f.Int32(object, Numbered("textParam", i).c_str(), place, text.textParams[i])) return false;
    }
    for (size_t i = 0; i < text.extraParams.size(); ++i) {
        if (!f.Int32(object, Numbered("extraParam", i).c_str(), place, text.extraParams[i])) return false;
    }
    for (size_t i = 0; i < text.realParams.size(); ++i) {
        if (!f.Double(object, Numbered("realParam", i).c_str(), place, text.realParams[i])) return false;
    }
    return true;
}

// Only "image" must be there; the rest falls back on the defaults of Layer, and a missing "kind"
// on "raster". Failures carry the layer's place, as in "manifest.layers[2].opacity: want an
// integer from 0 to 255".
bool ReadLayer(Fields& f, const Json& object, const std::string& place, Layer& layer, bool& sizeGiven) {
    if (!f.Object(object, place)) return false;
    std::string kind = "raster";
    if (!f.String(object, "name", place, false, layer.name) || !f.String(object, "kind", place, false, kind) ||
        !f.String(object, "image", place, true, layer.image) || !f.Int32(object, "left", place, layer.left) ||
        !f.Int32(object, "top", place, layer.top) || !f.Bool(object, "visible", place, layer.visible) ||
        !f.Int(object, "opacity", place, 0, 255, false, layer.opacity)) {
        return false;
    }
    if (kind != "raster" && kind != "text")
        return f.Fail(place + ".kind", "want \"raster\" or \"text\", have \"" + kind + "\"");
    layer.textKind = kind == "text";
    // Both edges are needed to fix a size: with "right" alone this is false, though the value is
    // still read into the layer below.
    sizeGiven = object.contains("right") && object.contains("bottom");
    if (!f.Int32(object, "right", place, layer.right) || !f.Int32(object, "bottom", place, layer.bottom)) return false;
    if (const Json* flags = Fields::Find(object, "flags"); flags != nullptr) {
        const std::string flagsPlace = place + ".flags";
        // -107 is reported by the plug-in only; a manifest may hold it, but it is never written.
        if (!f.Object(*flags, flagsPlace) || !f.Int(*flags, "-107", flagsPlace, 0, 1, false, layer.flag107) ||
            !f.Int(*flags, "-115", flagsPlace, 0, 1, false, layer.flag115)) {
            return false;
        }
    }
    if (const Json* text = Fields::Find(object, "text"); text != nullptr) {
        // The reverse is allowed: a text layer without this object keeps `layer.text` empty.
        if (!layer.textKind) return f.Fail(place + ".text", "a raster layer holds no text settings");
        layer.text.emplace();
        if (!ReadText(f, *text, place + ".text", *layer.text)) return false;
    }
    return true;
}

// The required members are checked before the optional ones. The first fault ends the read and
// leaves `manifest` partly filled.
bool ReadTop(Fields& f, const Json& top, Manifest& manifest) {
    Document& d = manifest.document;
    const std::string place = "manifest";
    std::string model;
    if (!f.Object(top, place) || !f.Int(top, "width", place, 1, INT32_MAX, true, d.width) ||
        !f.Int(top, "height", place, 1, INT32_MAX, true, d.height) ||
        !f.String(top, "colorModel", place, true, model) ||
        !f.Int(top, "bitsPerChannel", place, 8, 16, true, d.bitsPerChannel) ||
        !f.String(top, "merged", place, false, d.mergedImage)) {
        return false;
    }
    if (model != "grey" && model != "rgb")
        return f.Fail(place + ".colorModel", "want \"grey\" or \"rgb\", have \"" + model + "\"");
    d.model = model == "rgb" ? ColorModel::Rgb : ColorModel::Grey;
    // The range above lets 9 to 15 through, so a depth of 12 is caught here.
    if (d.bitsPerChannel != 8 && d.bitsPerChannel != 16) {
        return f.Fail(place + ".bitsPerChannel", "want 8 or 16, have " + std::to_string(d.bitsPerChannel));
    }
    // d.quality stays unset when the key is absent, which keeps "not given" apart from a given
    // 100.
    if (top.contains("quality")) {
        int32_t quality = 100;
        if (!f.Int(top, "quality", place, 1, 100, false, quality)) return false;
        d.quality = quality;
    }
    if (const Json* resolution = Fields::Find(top, "resolution"); resolution != nullptr) {
        const std::string where = place + ".resolution";
        if (!f.Object(*resolution, where) || !f.Int(*resolution, "x", where, 0, kMaxDpi, true, d.resolution.x) ||
            !f.Int(*resolution, "y", where, 0, kMaxDpi, true, d.resolution.y)) {
            return false;
        }
    }
    const Json* layers = Fields::Find(top, "layers");
    if (layers == nullptr) return true;
    if (!layers->is_array()) return f.Fail(place + ".layers", "want an array");
    for (size_t i = 0; i < layers->size(); ++i) {
        // Fresh for each entry, so that a value absent from one layer is not taken over from the
        // layer before.
        Layer layer;
        bool sizeGiven = false;
        if (!ReadLayer(f, (*layers)[i], place + ".layers[" + std::to_string(i) + "]", layer, sizeGiven))
            return false;
        // Both lists grow together, so sizeGiven[i] speaks for layers[i].
        d.layers.push_back(std::move(layer));
        manifest.sizeGiven.push_back(sizeGiven);
    }
    return true;
}

// On success `text` holds the file's bytes unchanged. An empty file succeeds here with an empty
// text and is left for ParseJson to judge.
bool ReadSmallFile(const std::string& path, std::string& text, std::string& error) {
    const PathKind kind = KindOfPath(path);
    // Asked before fopen, because opening a named pipe would wait until something opens it for
    // writing.
    if (kind != PathKind::Regular) {
        error = kind == PathKind::Missing ? "cannot open: " + LastSystemError()
                : kind == PathKind::Folder ? "is a folder, not a manifest"
                                           : "is not a regular file, so it is not read as a manifest";
        return false;
    }
    const int64_t size = SizeOfFile(path);
    // The limit must come before the resize below, which takes memory for the whole size at once.
    if (size > kMaxManifestBytes) {
        error = "larger than a manifest can be";
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = "cannot open: " + LastSystemError();
        return false;
    }
    text.resize(static_cast<size_t>(size));
    errno = 0;
    const size_t got = std::fread(text.data(), 1, text.size(), file);
    // Must be asked before fclose, after which `file` is no longer valid. It tells a read error
    // from a file that shrank since its size was taken.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (got != text.size()) {
        error = failed ? "cannot read: " + LastSystemError() : "the file ended early: it changed while it was read";
        return false;
    }
    return true;
}

}  // namespace

Json DocumentJson(const std::string& file, const Document& document, bool manifest) {
    Json layers = Json::array();
    for (size_t i = 0; i < document.layers.size(); ++i) layers.push_back(LayerJson(i, document.layers[i], manifest));
    Json json = {{"file", file},
                 {"width", document.width},
                 {"height", document.height},
                 {"colorModel", document.model == ColorModel::Rgb ? "rgb" : "grey"},
                 {"bitsPerChannel", document.bitsPerChannel},
                 {"resolution", {{"x", document.resolution.x}, {"y", document.resolution.y}}},
                 {"layers", layers}};
    if (manifest && !document.mergedImage.empty()) json["merged"] = document.mergedImage;
    if (manifest && document.quality) json["quality"] = *document.quality;
    return json;
}

bool ReadManifest(const std::string& path, Manifest& manifest, std::string& error) {
    // Starts afresh, so nothing of an earlier manifest survives in a reused object. A failed read
    // can still leave parts behind, so the result counts only on true.
    manifest = Manifest{};
    manifest.folder = FolderOf(path);
    std::string text;
    Json top;
    std::string cause;
    Fields fields(cause);
    if (!ReadSmallFile(path, text, cause)) {
        error = path + ": " + cause;
        return false;
    }
    if (!ParseJson(text, top, cause)) {
        error = path + ": not JSON: " + cause;
        return false;
    }
    if (!ReadTop(fields, top, manifest)) {
        error = path + ": " + cause;
        return false;
    }
    return true;
}

}  // namespace qlxhost
