// _qlx: the compiled half of the qlx package. It turns documents into Python values and back:
// dicts of plain values, numpy arrays of shape (height, width, channels), the text settings as a
// dict. The package's Python half (qlx/__init__.py) makes the classes of them and checks what a
// caller gives before it comes here.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <stdexcept>
#include <string>

#include "bridges/python/document_io.h"

namespace py = pybind11;

namespace qlxpython {

namespace {

using qlxdriver::ColorModel;
using qlxdriver::Layer;
using qlxdriver::TextSettings;

// A failure of the plug-in or of the file, with the driver's words; Python sees PlugInError.
class PlugInFailure : public std::runtime_error {
public:
    explicit PlugInFailure(const std::string& text) : std::runtime_error(text) {}
};

// ---- text settings, as `qlx info --json` shows them: font fields in a "font" dict of their own

struct IntegerField {
    const char* key;
    int32_t TextSettings::*member;
};
// Ties a dict key to the member it stands for. TextFromDict and DictFromText walk the same tables,
// so an entry added to one of them is both read and written under the same key.
struct ByteField {
    const char* key;
    uint8_t TextSettings::*member;
};

const IntegerField kFontIntegers[] = {
    {"height", &TextSettings::height},         {"width", &TextSettings::width},
    {"escapement", &TextSettings::escapement}, {"orientation", &TextSettings::orientation},
    {"weight", &TextSettings::weight},
};
const ByteField kFontBytes[] = {
    {"italic", &TextSettings::italic},
    {"underline", &TextSettings::underline},
    {"strikeOut", &TextSettings::strikeOut},
    {"charSet", &TextSettings::charSet},
    {"outPrecision", &TextSettings::outPrecision},
    {"clipPrecision", &TextSettings::clipPrecision},
    {"quality", &TextSettings::quality},
    {"pitchAndFamily", &TextSettings::pitchAndFamily},
};
// These two sit at the top level of the settings dict, unlike the tables above, whose keys belong
// to the nested "font" dict.
const IntegerField kModeIntegers[] = {{"modeCode", &TextSettings::modeCode}, {"modeFlag", &TextSettings::modeFlag}};

// The record keeps at most this many UTF-16 units of a face name before its terminator.
constexpr size_t kMaxFaceNameUnits = 31;

// Keys count from 1 and arrays from 0: stem "textParam" with i 0 gives "textParam1".
std::string Numbered(const char* stem, size_t i) { return stem + std::to_string(i + 1); }

// Counts the UTF-16 length without converting. Continuation bytes (10xxxxxx) are skipped, so each
// character counts at its lead byte; a lead byte of 0xF0 or more begins a character beyond U+FFFF,
// which takes a surrogate pair. The bytes C3 A9 count 1, the bytes F0 9F 98 80 count 2.
size_t Utf16Units(const std::string& utf8) {
    size_t units = 0;
    for (const unsigned char byte : utf8) {
        if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

// Raises ValueError in Python and does not return. In the settings readers a value of the wrong
// type raises TypeError instead.
[[noreturn]] void Wrong(const std::string& what) { throw py::value_error(what); }

std::string TextOf(py::handle value) { return py::cast<std::string>(py::str(value)); }

// A float is refused even when it is whole, so 3.0 raises TypeError. Python's bool is a kind of
// int and passes, True as 1.
int64_t WholeNumber(py::handle value, const std::string& key) {
    if (!py::isinstance<py::int_>(value)) throw py::type_error("text setting '" + key + "' takes an int");
    return py::cast<int64_t>(value);
}

int32_t Int32Setting(py::handle value, const std::string& key) {
    const int64_t n = WholeNumber(value, key);
    // The number is still 64 bits wide here, so 2147483648 is refused with its own value in the
    // message instead of wrapping round to a negative one.
    if (n < INT32_MIN || n > INT32_MAX) Wrong("text setting '" + key + "' lies outside 32 bits: " + std::to_string(n));
    return static_cast<int32_t>(n);
}

uint8_t ByteSetting(py::handle value, const std::string& key) {
    const int64_t n = WholeNumber(value, key);
    if (n < 0 || n > 255) Wrong("text setting '" + key + "' takes 0..255, have " + std::to_string(n));
    return static_cast<uint8_t>(n);
}

// Accepts an int as well as a float, so that a caller may write 2 for 2.0.
double RealSetting(py::handle value, const std::string& key) {
    if (!py::isinstance<py::int_>(value) && !py::isinstance<py::float_>(value))
        throw py::type_error("text setting '" + key + "' takes a number");
    return py::cast<double>(value);
}

std::string StringSetting(py::handle value, const std::string& key) {
    if (!py::isinstance<py::str>(value)) throw py::type_error("text setting '" + key + "' takes a str");
    return py::cast<std::string>(value);
}

// Pulls `key` out of `rest` (the keys not yet read) when it is there.
bool Take(py::dict& rest, const std::string& key, py::object& value) {
    if (!rest.contains(key)) return false;
    // `value` takes a reference of its own before the key is deleted; the dict's reference goes
    // with the entry, and the object must outlive it.
    value = rest[py::str(key)];
    PyDict_DelItemString(rest.ptr(), key.c_str());
    return true;
}

// Called once all known keys have been taken, so whatever remains is unknown. The first such key
// raises; `where` puts the path before it, as in 'font.wieght' for a misspelt font field.
void RefuseLeftOver(const py::dict& rest, const std::string& where) {
    for (const auto item : rest) Wrong("unknown text setting '" + where + TextOf(item.first) + "'");
}

// A copy of the dict `value`, whose keys Take may pull out: the caller's dict stays as it was.
py::dict Copy(py::handle value, const std::string& where) {
    if (!py::isinstance<py::dict>(value)) throw py::type_error(where + " takes a dict");
    PyObject* copy = PyDict_Copy(value.ptr());
    // A null result means that Python has already set an error, which this exception carries on to
    // the caller.
    if (copy == nullptr) throw py::error_already_set();
    // PyDict_Copy returns a new reference, so it is taken over without another count; borrowing it
    // would leak the copy.
    return py::reinterpret_steal<py::dict>(copy);
}

// Builds the settings by taking each known key out of a working copy. A missing key leaves its
// field as TextSettings starts it, and a key that is left at the end is an error, so a misspelling
// is not silently ignored.
TextSettings TextFromDict(py::handle settings) {
    py::dict rest = Copy(settings, "text");
    TextSettings text;
    py::object v;
    if (Take(rest, "text", v)) text.text = StringSetting(v, "text");
    if (Take(rest, "faceName", v)) text.faceName = StringSetting(v, "faceName");
    // Counted in UTF-16 units, not in bytes or characters: 31 letters fit, while 16 characters
    // beyond U+FFFF make 32 units and are refused.
    if (Utf16Units(text.faceName) > kMaxFaceNameUnits)
        Wrong("text setting 'faceName' holds more than " + std::to_string(kMaxFaceNameUnits) + " UTF-16 units");
    if (Take(rest, "font", v)) {
        // The copy made above is shallow and still shares the nested dict with the caller, so this
        // one needs a copy of its own before keys are taken out of it.
        py::dict font = Copy(v, "text setting 'font'");
        py::object f;
        for (const IntegerField& field : kFontIntegers)
            if (Take(font, field.key, f)) text.*field.member = Int32Setting(f, field.key);
        for (const ByteField& field : kFontBytes)
            if (Take(font, field.key, f)) text.*field.member = ByteSetting(f, field.key);
        RefuseLeftOver(font, "font.");
    }
    if (Take(rest, "wholeParam", v)) text.wholeParam = RealSetting(v, "wholeParam");
    for (const IntegerField& field : kModeIntegers)
        if (Take(rest, field.key, v)) text.*field.member = Int32Setting(v, field.key);
    // The array's size sets how many numbered keys are known; a number beyond it stays in `rest`
    // and is refused below.
    for (size_t i = 0; i < text.textParams.size(); ++i)
        if (const std::string key = Numbered("textParam", i); Take(rest, key, v))
            text.textParams[i] = Int32Setting(v, key);
    for (size_t i = 0; i < text.extraParams.size(); ++i)
        if (const std::string key = Numbered("extraParam", i); Take(rest, key, v))
            text.extraParams[i] = Int32Setting(v, key);
    for (size_t i = 0; i < text.realParams.size(); ++i)
        if (const std::string key = Numbered("realParam", i); Take(rest, key, v))
            text.realParams[i] = RealSetting(v, key);
    // Has to come after every Take on `rest`, or a valid key would be reported as unknown.
    RefuseLeftOver(rest, "");
    return text;
}

// The reverse of TextFromDict, under the same keys and with the same nesting, so its result can be
// given back unchanged. Every field is written, also those that still hold their starting value.
py::dict DictFromText(const TextSettings& text) {
    py::dict out;
    out["text"] = text.text;
    out["faceName"] = text.faceName;
    py::dict font;
    for (const IntegerField& field : kFontIntegers) font[field.key] = text.*field.member;
    for (const ByteField& field : kFontBytes) font[field.key] = int{text.*field.member};
    out["font"] = font;
    out["wholeParam"] = text.wholeParam;
    for (const IntegerField& field : kModeIntegers) out[field.key] = text.*field.member;
    for (size_t i = 0; i < text.textParams.size(); ++i) out[Numbered("textParam", i).c_str()] = text.textParams[i];
    for (size_t i = 0; i < text.extraParams.size(); ++i) out[Numbered("extraParam", i).c_str()] = text.extraParams[i];
    for (size_t i = 0; i < text.realParams.size(); ++i) out[Numbered("realParam", i).c_str()] = text.realParams[i];
    return out;
}

// ---- pixels

py::array ArrayOf(const Raster& raster) {
    // Height comes first, as numpy expects of rows, and the channel axis is kept even for one
    // plane: a grey image 640 wide and 480 high becomes (480, 640, 1).
    const std::vector<py::ssize_t> shape = {raster.height, raster.width, raster.PlaneCount()};
    py::array array = raster.bytesPerSample == 2 ? py::array(py::dtype::of<uint16_t>(), shape)
                                                 : py::array(py::dtype::of<uint8_t>(), shape);
    // numpy allocates the array without clearing it. Interleave writes height x width x planes
    // samples, which is the whole array.
    Interleave(raster, static_cast<uint8_t*>(array.mutable_data()));
    return array;
}

// The planes of `value`, a C-contiguous array of shape (height, width, channels) whose channels
// are the document's colour planes, and alpha after them for a layer.
Raster RasterOf(py::handle value, const std::string& what, int colourPlanes, int bytesPerSample, bool alphaAllowed) {
    if (!py::isinstance<py::array>(value)) throw py::type_error(what + " takes a numpy array");
    const py::array array = py::reinterpret_borrow<py::array>(value);
    const py::dtype want = bytesPerSample == 2 ? py::dtype::of<uint16_t>() : py::dtype::of<uint8_t>();
    // The type must match exactly and nothing is converted: a float array, or uint8 where 16 bits
    // are wanted, raises TypeError rather than being rounded or scaled.
    if (!array.dtype().equal(want))
        throw py::type_error(what + ": have dtype " + TextOf(array.dtype()) + ", want " + TextOf(want));
    // RasterFromArray gets a bare pointer and no strides, so it would misread a view with gaps or
    // another axis order, such as a transposed array.
    if (array.ndim() != 3 || !(array.flags() & py::array::c_style))
        Wrong(what + " takes a C-contiguous array of shape (height, width, channels)");
    const py::ssize_t channels = array.shape(2);
    // With three colour planes a layer may have 3 or 4 channels, the fourth being alpha, while the
    // merged image must have exactly 3.
    if (channels != colourPlanes && !(alphaAllowed && channels == colourPlanes + 1))
        Wrong(what + ": have " + std::to_string(channels) + " channels, want " + std::to_string(colourPlanes) +
              (alphaAllowed ? " or " + std::to_string(colourPlanes + 1) : ""));
    // Checked before the casts to int32_t below, which would otherwise cut a larger size down.
    // Empty images are refused as well.
    if (array.shape(0) <= 0 || array.shape(1) <= 0 || array.shape(0) > INT32_MAX || array.shape(1) > INT32_MAX)
        Wrong(what + ": have " + std::to_string(array.shape(0)) + " x " + std::to_string(array.shape(1)) + " pixels");
    Raster raster;
    std::string error;
    // Width is the second axis and height the first, so they are passed in swapped order. The
    // samples are copied into the raster's own planes, so the result no longer depends on the
    // numpy array.
    if (!RasterFromArray(static_cast<const uint8_t*>(array.data()), static_cast<int32_t>(array.shape(1)),
                         static_cast<int32_t>(array.shape(0)), colourPlanes, channels > colourPlanes, bytesPerSample,
                         raster, error))
        Wrong(what + ": " + error);
    return raster;
}

// ---- documents

template <typename T>
T Item(const py::dict& dict, const char* key) {
    // Tested first so that a missing key raises ValueError naming it.
    if (!dict.contains(key)) Wrong(std::string("the document lacks '") + key + "'");
    return py::cast<T>(dict[key]);
}

// Takes the layer's pixels: its planes are let go once their array is made, so that a document
// is held about once, not twice, while it turns into arrays.
py::dict LayerDict(Layer& layer) {
    // The layer is changed, not just read: afterwards its pixels are empty, so each layer can be
    // turned into a dict only once.
    py::dict out;
    out["name"] = layer.name;
    out["left"] = layer.left;
    out["top"] = layer.top;
    out["opacity"] = layer.opacity;
    out["visible"] = layer.visible;
    out["pixels"] = ArrayOf(layer.pixels);
    layer.pixels = Raster{};
    // Both branches are made py::object because a dict and None have no common type for the
    // conditional. None tells Python that the layer carries no text.
    out["text"] = layer.text ? py::object(DictFromText(*layer.text)) : py::object(py::none());
    return out;
}

// Builds a layer from a dict with the keys LayerDict writes. `place`, such as "layer 0", begins
// the messages about its pixels, so the caller learns which layer was wrong.
Layer LayerOf(const py::dict& dict, const std::string& place, int colourPlanes) {
    Layer layer;
    layer.name = Item<std::string>(dict, "name");
    layer.left = Item<int32_t>(dict, "left");
    layer.top = Item<int32_t>(dict, "top");
    layer.opacity = Item<int32_t>(dict, "opacity");
    layer.visible = Item<bool>(dict, "visible");
    // Layer samples are one byte wide whatever the document's depth, and alpha is allowed after
    // the colour planes.
    layer.pixels = RasterOf(dict["pixels"], place + " pixels", colourPlanes, 1, true);
    const py::object text = dict["text"];
    // Set only when there is a dict, so None leaves the layer without text settings.
    if (!text.is_none()) layer.text = TextFromDict(text);
    return layer;
}

py::dict Read(const std::string& path) {
    Document document;
    bool mergedStored = false;
    Fault fault;
    bool read = false;
    {
        // Reading can take long and may wait for another thread's turn at the plug-in, so other
        // Python threads run meanwhile. Nothing in this block may touch a Python object; the lock
        // is back when the scope ends, before the dict is built.
        const py::gil_scoped_release unlocked;
        read = OpenDocument(path, document, mergedStored, fault);
    }
    if (!read) throw PlugInFailure(path + ": " + fault.Text());
    py::dict out;
    out["width"] = document.width;
    out["height"] = document.height;
    out["depth"] = document.bitsPerChannel;
    // Any model other than Rgb is reported as "L".
    out["mode"] = document.model == ColorModel::Rgb ? "RGB" : "L";
    out["dpi"] = py::make_tuple(document.resolution.x, document.resolution.y);
    out["merged"] = ArrayOf(document.merged);
    // Let go before the layers are converted, so that the merged image's planes do not add to the
    // memory they need.
    document.merged = Raster{};
    out["merged_stored"] = mergedStored;
    py::list layers;
    // Taken by reference, because LayerDict has to empty the document's own layer and not a copy.
    for (Layer& layer : document.layers) layers.append(LayerDict(layer));
    out["layers"] = layers;
    return out;
}

// Turns the whole description into a Document while the interpreter's lock is held, and only then
// saves it. Any wrong value therefore raises before the file at `path` is touched.
void Write(const std::string& path, const py::dict& description, int32_t quality) {
    Document document;
    document.width = Item<int32_t>(description, "width");
    document.height = Item<int32_t>(description, "height");
    document.bitsPerChannel = Item<int>(description, "depth");
    // Only these two depths go on, so that the division by 8 further down gives 1 or 2 bytes per
    // sample.
    if (document.bitsPerChannel != 8 && document.bitsPerChannel != 16)
        Wrong("depth: have " + std::to_string(document.bitsPerChannel) + ", want 8 or 16");
    const std::string mode = Item<std::string>(description, "mode");
    if (mode != "RGB" && mode != "L") Wrong("mode: have '" + mode + "', want 'RGB' or 'L'");
    document.model = mode == "RGB" ? ColorModel::Rgb : ColorModel::Grey;
    const auto dpi = Item<std::pair<int32_t, int32_t>>(description, "dpi");
    document.resolution = {dpi.first, dpi.second};
    // Settled by the mode alone and used for every layer and the merged image, so an array with
    // another number of colour channels is refused.
    const int colour = qlxdriver::ColourPlanesOf(document.model);
    const py::list layers = Item<py::list>(description, "layers");
    for (size_t i = 0; i < layers.size(); ++i)
        document.layers.push_back(LayerOf(py::cast<py::dict>(layers[i]), "layer " + std::to_string(i), colour));
    // None leaves document.merged empty, which makes SaveDocument compose it from the layers when
    // the document has 8 bits per channel.
    const py::object merged = description["merged"];
    if (!merged.is_none()) document.merged = RasterOf(merged, "merged", colour, document.bitsPerChannel / 8, false);
    Fault fault;
    bool saved = false;
    {
        // By now every array has been copied into rasters, so the save needs no Python object and
        // the lock can be released. It is taken again before a failure is thrown.
        const py::gil_scoped_release unlocked;
        saved = SaveDocument(document, path, quality, fault);
    }
    if (!saved) throw PlugInFailure(path + ": " + fault.Text());
}

}  // namespace

}  // namespace qlxpython

PYBIND11_MODULE(_qlx, m) {
    m.doc() = "The compiled half of the qlx package: documents through the QLX plug-in.";
    // Without this pybind11 would raise the failure as RuntimeError, the usual translation of
    // std::runtime_error. The new class derives from Exception, so an except clause for
    // RuntimeError does not catch it.
    py::register_exception<qlxpython::PlugInFailure>(m, "PlugInError");
    m.def("read", &qlxpython::Read, py::arg("path"),
          "The document at `path` as a dict of plain values and numpy arrays.");
    m.def("write", &qlxpython::Write, py::arg("path"), py::arg("document"), py::arg("quality"),
          "Saves a document dict (as read gives it) over `path`, atomically and verified.");
    // Runs the settings through both conversions, which checks them and fills in the missing ones
    // without a document or the plug-in: an empty dict gives back every key.
    m.def(
        "text_settings", [](py::handle settings) { return qlxpython::DictFromText(qlxpython::TextFromDict(settings)); },
        py::arg("settings"), "Every text setting, those missing from `settings` as 0; wrong ones raise.");
}
