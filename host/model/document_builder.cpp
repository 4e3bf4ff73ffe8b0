/*
 * Builds a document in memory from image operands or from a manifest. Operands are first split
 * into a path and layer options; the builders then load the images in parallel, settle resolution,
 * size, model and depth, place the layers, adjust their opacities and compose the merged image
 * last. A 16-bit document, and a manifest's document without layers, takes its single image as the
 * merged one instead. Failures return false with a BuildFault, whose usage flag marks a request
 * that cannot be met as given.
 */
#include "host/model/document_builder.h"

#include <cstdio>
#include <memory>

#include <utf8.h>

#include "driver/composite.h"
#include "format/units.h"
#include "host/files/file_system.h"
#include "host/files/jpeg_io.h"
#include "host/files/parallel.h"
#include "host/model/numbers.h"

namespace qlxhost {

namespace {

// Splits the options at unescaped commas, undoing the escapes.
std::vector<std::string> SplitOptions(const std::string& text) {
    // Starts with one empty part, so empty text yields one empty option, not none. For example,
    // name=a\,b,x=3 gives "name=a,b" and "x=3"; a backslash at the very end has nothing to escape
    // and is kept.
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            parts.back() += text[++i];
        } else if (text[i] == ',') {
            parts.emplace_back();
        } else {
            parts.back() += text[i];
        }
    }
    return parts;
}

// The branches with empty bodies have done their work in the condition: ParseInteger stores the
// number. x and y are held to half the 32-bit range so that adding an image's size later has room:
// 1073741823 plus a width of 1073741824 is still INT32_MAX.
bool ApplyOption(const std::string& option, ImageOperand& input, std::string& error) {
    const size_t equals = option.find('=');
    const std::string key = option.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : option.substr(equals + 1);
    // Kept apart from the value so that "name=", which sets an empty name, differs from "name",
    // which is an error.
    const bool hasValue = equals != std::string::npos;
    if (key == "hidden" && !hasValue) {
        input.hidden = true;
    } else if (key == "name" && hasValue && utf8::is_valid(value.begin(), value.end())) {
        input.name = value;
    } else if (key == "x" && hasValue && ParseInteger(value, INT32_MIN / 2, INT32_MAX / 2, input.x)) {
    } else if (key == "y" && hasValue && ParseInteger(value, INT32_MIN / 2, INT32_MAX / 2, input.y)) {
    } else if (key == "opacity" && hasValue && ParseInteger(value, 0, 255, input.opacity)) {
    } else {
        // Unknown keys, missing values, numbers out of range and names that are not UTF-8 all end
        // here.
        error = "bad layer option \"" + option + "\" (name=N in UTF-8, x=X, y=Y, opacity=0..255, hidden)";
        return false;
    }
    return true;
}

// The file's name without its extension, as a layer name: bytes that are not UTF-8 become U+FFFD.
std::string StemOf(const std::string& path) {
    const std::string base = BaseNameOf(path);
    const size_t dot = base.rfind('.');
    // A dot in first place does not start an extension: ".png" stays ".png", while "a.b.png"
    // becomes "a.b".
    const std::string stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
    return utf8::replace_invalid(stem);
}

// Inputs are read whole before anything is written, but the output must still never be one of them.
std::string Listed(const std::vector<std::string>& items) {
    std::string text;
    // Three items read "a, b and c", two "a and b", and a single one stands alone.
    for (size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return text;
}

// The output is compared before the input is opened, and a match is a usage fault; an empty output
// skips the comparison. A load error names the input as the file at fault. What the picture lists
// as dropped becomes one note, worded for one item or several.
bool LoadInput(const std::string& path, bool eightBits, const BuildOptions& options, Picture& picture,
               std::vector<std::string>& notes, BuildFault& fault) {
    if (!options.output.empty() && SameFile(path, options.output)) {
        fault = {"", options.output + " is the input " + path + " itself: it is never replaced", true};
        return false;
    }
    std::string error;
    if (!LoadImage(path, eightBits, picture, error)) {
        fault = {path, error};
        return false;
    }
    if (!picture.dropped.empty()) {
        const bool one = picture.dropped.size() == 1;
        notes.push_back(path + ": " + Listed(picture.dropped) + (one ? " is" : " are") +
                        " not kept: a document cannot hold " + (one ? "it" : "them"));
    }
    return true;
}

// What reading one of several inputs said: its remarks, and its fault when it failed.
struct InputOutcome {
    std::vector<std::string> notes;
    BuildFault fault;
    bool ok = false;
};

// Calls `load(i, notes, fault)` for each of `count` inputs, several at once (HostThreads), and
// reports as a reading one by one would: the notes in the inputs' order, and the first input's
// fault that has one.
template <typename Load>
bool LoadEach(size_t count, Load load, std::vector<std::string>& notes, BuildFault& fault) {
    std::vector<InputOutcome> outcomes(count);
    // Each call writes to its own slot of a vector that no longer grows, so the threads need no
    // lock. `load` must keep to the same rule and change only what belongs to input i.
    RunParallel(count, HostThreads(), [&](size_t i) { outcomes[i].ok = load(i, outcomes[i].notes, outcomes[i].fault); });
    for (InputOutcome& outcome : outcomes) {
        if (!outcome.ok) {
            // Notes of the inputs before the failed one have already been passed on. If inputs 1
            // and 3 fail, the caller gets the notes of input 0 and the fault of input 1.
            fault = std::move(outcome.fault);
            return false;
        }
        notes.insert(notes.end(), outcome.notes.begin(), outcome.notes.end());
    }
    return true;
}

// The picture's pixels with `colour` planes: grey copied into R, G and B for an RGB document. The
// decoded input is released as soon as its planes are built.
Raster InColourPlanes(Picture& picture, int colour) {
    // An RGB picture passes through unchanged even when `colour` is 1, so callers must rule that
    // out first: one picks grey only when every input is grey, the other refuses the image.
    if (colour != 3 || picture.raster.colourPlanes == 3) return std::move(picture.raster);
    Raster rgb = ExpandToRgb(picture.raster);
    picture.raster = Raster{};
    return rgb;
}

// The file stores opacity in whole percent: each layer gets the opacity it will read back with, so
// that the merged image is composed from it, and one note names what changed.
void KeepStoredOpacities(Document& document, std::vector<std::string>& notes) {
    size_t changed = 0;
    std::string first;
    for (size_t i = 0; i < document.layers.size(); ++i) {
        Layer& layer = document.layers[i];
        const int32_t kept = qlx::HostOpacity(qlx::StoredOpacity(layer.opacity));
        if (kept == layer.opacity) continue;
        // The post-increment lets only the first changed layer set the text; the rest are just
        // counted, so three changed layers end the note with "(and 2 more)".
        if (changed++ == 0) {
            first = "layer " + std::to_string(i) + "'s opacity " + std::to_string(layer.opacity) + " is kept as " +
                    std::to_string(kept);
        }
        layer.opacity = kept;
    }
    if (changed == 0) return;
    notes.push_back("a document keeps opacity in whole percent: " + first +
                    (changed > 1 ? " (and " + std::to_string(changed - 1) + " more)" : ""));
}

std::string ResolvedPath(const std::string& folder, const std::string& path) {
    // Absolute paths stand as they are; others are taken from the manifest's folder, not from the
    // working directory.
    return !path.empty() && path[0] == '/' ? path : JoinPath(folder, path);
}

// The document size: --size, else the given one.
void ApplySize(const BuildOptions& options, int32_t width, int32_t height, Document& document) {
    // Width and height are taken separately and by value, so DocumentFromManifest can pass the
    // document's own size as the fallback.
    document.width = options.width.value_or(width);
    document.height = options.height.value_or(height);
}

// A 16-bit document holds one image and no layers.
bool SixteenBitDocument(Picture& picture, const std::string& file, const BuildOptions& options, Document& document,
                        BuildFault& fault) {
    // Lossy coding and a differing --size are faults of the request, marked as usage; alpha is a
    // fault of the image and names its file.
    if (options.lossy) {
        fault = {"", "a 16-bit document is stored lossless only: lossy coding would ruin its low bytes", true};
        return false;
    }
    if (picture.raster.alpha) {
        fault = {file, "a 16-bit document holds one image without alpha, and this one has alpha: --depth 8 makes a "
                       "layered 8-bit document of it"};
        return false;
    }
    // A --size equal to the image's own size is accepted.
    if ((options.width && *options.width != picture.raster.width) ||
        (options.height && *options.height != picture.raster.height)) {
        fault = {"", "--size: a 16-bit document has the size of its one image", true};
        return false;
    }
    document.bitsPerChannel = 16;
    // The model follows the image's planes and replaces whatever the document held before.
    document.model = picture.raster.colourPlanes == 3 ? ColorModel::Rgb : ColorModel::Grey;
    ApplySize(options, picture.raster.width, picture.raster.height, document);
    document.merged = std::move(picture.raster);
    return true;
}

bool ComposeMerged(Document& document, BuildFault& fault) {
    std::string error;
    if (Composite(document, document.merged, error)) return true;
    fault = {"", "the merged image: " + error};
    return false;
}

}  // namespace

bool ParseImageOperand(const std::string& operand, ImageOperand& input, std::string& error) {
    input = ImageOperand{};
    // The options follow the first ':' whose left part names a file; without one, the first ':'.
    size_t colon = std::string::npos;
    // Tests each prefix that ends before a colon, since file names may contain colons. With a file
    // "a:b.png", the operand "a:b.png:x=5" first remembers the colon at 1, finds no file "a", then
    // stops at 7 and leaves "x=5" as options. When no prefix is a file, the first colon stays, and
    // opening the path reports the error later.
    for (size_t at = operand.find(':'); at != std::string::npos; at = operand.find(':', at + 1)) {
        if (colon == std::string::npos) colon = at;
        if (KindOfPath(operand.substr(0, at)) == PathKind::Regular) {
            colon = at;
            break;
        }
    }
    // An operand that names a file as a whole has no options, even when a shorter prefix is a file
    // too. With npos, the substr below takes the whole text.
    if (KindOfPath(operand) == PathKind::Regular) colon = std::string::npos;
    input.path = operand.substr(0, colon);
    if (input.path.empty()) {
        error = "an image operand without a file: \"" + operand + "\"";
        return false;
    }
    if (colon == std::string::npos) return true;
    input.hasOptions = true;
    // A trailing colon, as in "a.png:", gives one empty option, which ApplyOption refuses.
    for (const std::string& option : SplitOptions(operand.substr(colon + 1))) {
        if (!ApplyOption(option, input, error)) return false;
    }
    return true;
}

bool LoadImage(const std::string& path, bool eightBits, Picture& picture, std::string& error) {
    // Checked first because on some systems fopen opens a folder for reading and only the read
    // fails, with a less helpful cause.
    if (KindOfPath(path) == PathKind::Folder) {
        error = "is a folder";
        return false;
    }
    // The pointer closes the file on every return below, whether decoding succeeds or not.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) {
        error = "cannot open: " + LastSystemError();
        return false;
    }
    uint8_t head[8] = {};
    const size_t got = std::fread(head, 1, sizeof head, file.get());
    // The decoders need the stream from its first byte, so the bytes read for recognition are
    // given back.
    std::rewind(file.get());
    if (StartsLikeJpeg(head, got)) return ReadJpeg(file.get(), picture, error);
    // The PNG check takes no length and therefore needs all eight bytes; the JPEG check is told
    // how many were read. The content decides the format, not the extension.
    if (got == sizeof head && StartsLikePng(head)) return ReadPng(file.get(), eightBits, picture, error);
    error = "neither a PNG nor a JPEG file";
    return false;
}

bool DocumentFromImages(const std::vector<ImageOperand>& inputs, const BuildOptions& options, Document& document,
                        std::vector<std::string>& notes, BuildFault& fault) {
    document = Document{};
    std::vector<Picture> pictures(inputs.size());
    // A single input keeps 16 bits unless --depth 8; among several, every input becomes 8 bits.
    const bool eightBits = inputs.size() > 1 || options.eightBits;
    const auto load = [&](size_t i, std::vector<std::string>& inputNotes, BuildFault& inputFault) {
        if (!LoadInput(inputs[i].path, eightBits, options, pictures[i], inputNotes, inputFault)) return false;
        // sourceBits tells the depth in the file, not that of the decoded samples, so the note
        // also appears for a single input under --depth 8.
        if (eightBits && pictures[i].sourceBits == 16)
            inputNotes.push_back(inputs[i].path + ": 16-bit samples scaled to 8 bits");
        return true;
    };
    if (!LoadEach(inputs.size(), load, notes, fault)) return false;
    // At least one input is required: front() of an empty vector is undefined.
    const Picture& first = pictures.front();
    // The resolution comes from the options, else from the first image, else it is 72 by 72; later
    // images have no say.
    document.resolution = options.resolution.value_or(first.hasResolution ? first.resolution : Resolution{72, 72});
    // Two bytes per sample can occur only with a single input, because several inputs are loaded
    // with eightBits set.
    if (first.raster.bytesPerSample == 2) {
        if (inputs.front().hasOptions) {
            fault = {"", "layer options do not apply to a 16-bit document, which holds one image and no layers", true};
            return false;
        }
        return SixteenBitDocument(pictures.front(), inputs.front().path, options, document, fault);
    }
    bool grey = true;
    // One RGB input makes the whole document RGB, and the grey ones are then expanded to three
    // planes.
    for (const Picture& picture : pictures) grey = grey && picture.raster.colourPlanes == 1;
    document.model = grey ? ColorModel::Grey : ColorModel::Rgb;
    // Without --size the first image sets the canvas. Its size is read here, before the loop moves
    // its raster into a layer.
    ApplySize(options, first.raster.width, first.raster.height, document);
    for (size_t i = 0; i < inputs.size(); ++i) {
        Layer layer;
        layer.name = inputs[i].name.value_or(StemOf(inputs[i].path));
        layer.left = inputs[i].x;
        layer.top = inputs[i].y;
        layer.opacity = inputs[i].opacity;
        layer.visible = !inputs[i].hidden;
        layer.pixels = InColourPlanes(pictures[i], grey ? 1 : 3);
        layer.hasMask = layer.pixels.alpha;
        // The sum stays within 32 bits for the x that ParseImageOperand accepts and widths up to
        // 1073741824.
        layer.right = layer.left + layer.pixels.width;
        layer.bottom = layer.top + layer.pixels.height;
        document.layers.push_back(std::move(layer));
    }
    KeepStoredOpacities(document, notes);
    return ComposeMerged(document, fault);
}

bool DocumentFromManifest(const Manifest& manifest, const BuildOptions& options, Document& document,
                          std::vector<std::string>& notes, BuildFault& fault) {
    document = manifest.document;
    // The command line wins over the manifest, and it is applied before the checks below, so an
    // image is compared with the size asked for.
    if (options.resolution) document.resolution = *options.resolution;
    ApplySize(options, document.width, document.height, document);
    const int colour = ColourPlanesOf(document.model);
    std::string error;
    // Both kinds of document take the same way: one image, loaded as the merged one, with nothing
    // to compose.
    if (document.bitsPerChannel == 16 || document.layers.empty()) {
        if (!document.layers.empty()) {
            fault = {"", "a manifest of 16 bits per channel lists layers; such a document holds none"};
            return false;
        }
        if (document.mergedImage.empty()) {
            fault = {"", "a document without layers needs its merged image (\"merged\")"};
            return false;
        }
        const std::string path = ResolvedPath(manifest.folder, document.mergedImage);
        Picture picture;
        if (!LoadInput(path, document.bitsPerChannel == 8, options, picture, notes, fault)) return false;
        // A grey image passes for an RGB document and is expanded below; the reverse is refused.
        // The depth must match exactly: an 8-bit image gives 1 * 8 = 8 and fails for a 16-bit
        // document.
        if (picture.raster.colourPlanes > colour || picture.raster.alpha ||
            picture.raster.bytesPerSample * 8 != document.bitsPerChannel) {
            fault = {path, "the merged image does not have the document's depth"};
            return false;
        }
        if (document.bitsPerChannel == 16) return SixteenBitDocument(picture, path, options, document, fault);
        document.merged = InColourPlanes(picture, colour);
        if (document.merged.width != document.width || document.merged.height != document.height) {
            fault = {path, "the merged image does not have the document's size"};
            return false;
        }
        return true;
    }
    // Runs on several threads at once, so it writes only to layer i and to the notes and fault it
    // is given. The picture is local, which frees each decoded file as soon as its planes are in
    // the layer.
    const auto load = [&](size_t i, std::vector<std::string>& inputNotes, BuildFault& inputFault) {
        const std::string path = ResolvedPath(manifest.folder, document.layers[i].image);
        Picture picture;
        if (!LoadInput(path, true, options, picture, inputNotes, inputFault)) return false;
        if (picture.sourceBits == 16) inputNotes.push_back(path + ": 16-bit samples scaled to 8 bits");
        // Must come before InColourPlanes, which would put three planes into a grey document.
        if (picture.raster.colourPlanes > colour) {
            inputFault = {path, "an RGB image for a layer of a grey document"};
            return false;
        }
        document.layers[i].pixels = InColourPlanes(picture, colour);
        return true;
    };
    if (!LoadEach(document.layers.size(), load, notes, fault)) return false;
    for (size_t i = 0; i < document.layers.size(); ++i) {
        Layer& layer = document.layers[i];
        const std::string path = ResolvedPath(manifest.folder, layer.image);
        // Added in 64 bits because a manifest's left and top may lie near the limit: 2147483000 +
        // 1000 = 2147484000, which is above INT32_MAX and would overflow an int32_t.
        const int64_t right = int64_t{layer.left} + layer.pixels.width;
        const int64_t bottom = int64_t{layer.top} + layer.pixels.height;
        if (right > INT32_MAX || bottom > INT32_MAX) {
            fault = {path, "the layer reaches beyond the coordinates a document holds"};
            return false;
        }
        // sizeGiven must have an entry for each layer. Where the manifest gave a size, the image
        // must match it exactly; otherwise the image decides right and bottom.
        if (manifest.sizeGiven[i] && (layer.right != right || layer.bottom != bottom)) {
            fault = {path, "an image of " + std::to_string(layer.pixels.width) + " x " +
                               std::to_string(layer.pixels.height) + " pixels for a layer from " +
                               std::to_string(layer.left) + "," + std::to_string(layer.top) + " to " +
                               std::to_string(layer.right) + "," + std::to_string(layer.bottom)};
            return false;
        }
        // The range check above makes these casts lossless.
        layer.right = static_cast<int32_t>(right);
        layer.bottom = static_cast<int32_t>(bottom);
        layer.hasMask = layer.pixels.alpha;
    }
    KeepStoredOpacities(document, notes);
    return ComposeMerged(document, fault);
}

}  // namespace qlxhost
