// qlx create: a document from PNG files or from a manifest, saved atomically and verified.
#include <algorithm>
#include <cstdio>
#include <map>

#include "host/cli/command.h"
#include "host/model/document_builder.h"
#include "host/files/file_system.h"
#include "host/model/numbers.h"
#include "host/model/save.h"
#include "driver/save_document.h"

namespace qlxhost {

namespace {

const char kUsage[] =
    "usage: qlx create -o OUT.qlx [--quality Q] [--dpi X[,Y]] [--size WxH] [--depth 8] [--no-verify]\n"
    "                  (--manifest M.json | IMAGE[:name=N,x=X,y=Y,opacity=O,hidden]...)\n"
    "Makes a layered 8-bit document from PNG and JPEG files: the first file is the bottom layer\n"
    "(record 0), alpha becomes the layer's mask, x and y place the layer's top left corner in the\n"
    "document (layers may lie partly outside it), opacity is 0..255 (default 255; the document\n"
    "keeps whole percent, and says so when a value changes), name defaults to the file's name\n"
    "(write ',' and '\\' inside a name as \"\\,\" and \"\\\\\"). The document has the first file's size\n"
    "unless --size says otherwise; it is grey when every input is grey, RGB otherwise. A JPEG is\n"
    "turned upright by its EXIF orientation; CMYK becomes RGB. A single 16-bit PNG without alpha\n"
    "makes a 16-bit document instead (one image, no layers) unless --depth 8; 16-bit files among\n"
    "several are scaled to 8 bits. The merged image is composed by the host: every visible\n"
    "layer, bottom first, source-over onto white with its mask times its opacity.\n"
    "\n"
    "  --manifest M  the layers, places, names, opacities, visibility, flag -115 and text settings\n"
    "                of a manifest as `qlx extract` writes it, images relative to its folder; the\n"
    "                merged image is composed again unless the document has no layers (flag -107\n"
    "                is reported by documents, never written)\n"
    "  --quality Q   1..100; 100 (the default) codes every image lossless, less codes the layer\n"
    "                and merged images lossy (masks stay lossless); a 16-bit document refuses it\n"
    "  --dpi X[,Y]   the resolution (default: the manifest's, else the first file's, else 72)\n"
    "  --size WxH    the document's size\n"
    "  --depth 8     a single 16-bit PNG makes a layered 8-bit document (as one with alpha must)\n"
    "  --no-verify   skip reading the saved file back before it replaces OUT\n"
    "\n"
    "OUT is replaced only when the new file is complete and reads back as written: it is saved to\n"
    "a temporary file beside OUT, read back through a new session of the plug-in, then renamed\n"
    "over OUT. On any failure OUT is left as it was.\n";

constexpr int32_t kMaxDpi = 500000;

// "A<separator>B", or "A" alone (both A) when `optionalSecond`.
bool ParsePair(const std::string& text, char separator, bool optionalSecond, int64_t low, int64_t high, int32_t& first,
               int32_t& second) {
    // With 'x', "800x600" splits into 800 and 600. Without a separator, "300" fills both numbers
    // when the second is optional, as for --dpi, and is refused otherwise, as for --size. When
    // only the second half is wrong, the first number may already be set, so callers use the pair
    // only on true.
    const size_t at = text.find(separator);
    if (at == std::string::npos) {
        return optionalSecond && ParseInteger(text, low, high, first) && ParseInteger(text, low, high, second);
    }
    return ParseInteger(text.substr(0, at), low, high, first) && ParseInteger(text.substr(at + 1), low, high, second);
}

}  // namespace

// The last step of both create and convert. It prints the outcome itself, so the caller just
// returns the status.
int SaveAndReport(Context& context, Progress& progress, const Document& document, const std::string& out,
                  int32_t quality, bool verify) {
    // Building a document from images or a manifest does not ask the Context for the plug-in, so
    // this may be its first load. Wrong arguments and unreadable images are thus reported before a
    // missing plug-in is.
    const Plugin* plugin = context.LoadedPlugin();
    if (plugin == nullptr) return kExitFailed;
    SaveRequest request;
    request.quality = quality;
    request.verify = verify;
    request.progress = &progress;
    Fault fault;
    const bool saved = SaveDocument(*plugin, document, out, request, fault);
    progress.Clear();
    if (!saved) {
        // The reassurance is added only when OUT is a regular file; otherwise there is no old file
        // to speak of.
        context.Error(out, fault.Text() + (KindOfPath(out) == PathKind::Regular ? "; the old file is unchanged" : ""));
        return kExitFailed;
    }
    const size_t layers = document.layers.size();
    // For two layers of 800 by 600 this gives "wrote a.qlx: 800x600, 8-bit RGB, 2 layers,
    // lossless, verified". The last word is left out when verification was not asked for.
    context.Note("wrote " + out + ": " + std::to_string(document.width) + "x" + std::to_string(document.height) + ", " +
                 std::to_string(document.bitsPerChannel) + "-bit " +
                 (document.model == ColorModel::Rgb ? "RGB" : "grey") + ", " + std::to_string(layers) +
                 (layers == 1 ? " layer" : " layers") + ", " + (quality == 100 ? "lossless" : "lossy") +
                 (verify ? ", verified" : ""));
    return kExitOk;
}

int RunCreate(Context& context, const std::vector<std::string>& args) {
    CommandLine line("create", kUsage, context.settings());
    // Each valued option as given; its numbers are checked below, with messages of their own.
    std::map<std::string, std::string> values;
    // CLI11 keeps a reference to each string until Parse fills it. References into a std::map stay
    // valid while further entries are added; the elements of a growing vector would move.
    for (const char* name : {"-o", "--quality", "--dpi", "--size", "--manifest"}) line.app().add_option(name, values[name]);
    std::vector<std::string> operands;
    bool noVerify = false;
    BuildOptions options;
    line.app().add_option("IMAGE", operands);
    line.app().add_flag("--no-verify", noVerify);
    AddDepthOption(line.app(), options.eightBits);
    if (const int status = line.Parse(args); status != kRunCommand) return status;
    // The map has an entry for every one of these names, given or not, so only the parser's count
    // can tell them apart. Null stands for an option that was not given.
    const auto given = [&](const char* name) { return line.app().count(name) != 0 ? &values[name] : nullptr; };
    const std::string* out = given("-o");
    const std::string* manifestPath = given("--manifest");
    if (out == nullptr) return UsageError("create", "-o OUT.qlx is required");
    // Only .png is refused. Any other extension, or none, is accepted and receives a document.
    if (OutputKindOfName(*out) == OutputKind::Png) {
        return UsageError("create", *out + " would receive a QLX document, not PNG data");
    }
    // True when both are given (true == true) or neither is (false == false), so exactly one
    // source of layers gets past this point.
    if ((manifestPath != nullptr) == !operands.empty()) {
        return UsageError("create", "give either --manifest or image files");
    }
    std::string error;
    options.output = *out;
    // Left empty when --quality is absent, so that a manifest can still supply it. The order is
    // the option, then the manifest, then 100.
    std::optional<int32_t> quality;
    if (const std::string* q = given("--quality"); q != nullptr) {
        int32_t value = 0;
        if (!ParseInteger(*q, 1, 100, value)) return UsageError("create", "--quality takes 1..100");
        quality = value;
    }
    // "300" means 300 both ways, "300,150" sets x and y apart. The option is stored only when
    // given, which leaves the builder to choose the resolution otherwise.
    if (const std::string* dpi = given("--dpi"); dpi != nullptr) {
        Resolution resolution;
        if (!ParsePair(*dpi, ',', true, 1, kMaxDpi, resolution.x, resolution.y)) {
            return UsageError("create", "--dpi takes X or X,Y, each 1.." + std::to_string(kMaxDpi));
        }
        options.resolution = resolution;
    }
    if (const std::string* size = given("--size"); size != nullptr) {
        // Width and height reach the options only after both have parsed, so a half-read size is
        // never used.
        int32_t width = 0, height = 0;
        if (!ParsePair(*size, 'x', false, 1, 65535, width, height)) {
            return UsageError("create", "--size takes WxH, each 1..65535");
        }
        options.width = width;
        options.height = height;
    }

    Document document;
    std::vector<std::string> notes;
    BuildFault fault;
    bool built = false;
    Progress progress(context.ShowsProgress());
    progress.SetSubject(*out);
    progress.Show("loading images");
    if (manifestPath != nullptr) {
        // Saving would put the document in the manifest's place, so this is settled before the
        // manifest is read.
        if (SameFile(*manifestPath, *out)) return UsageError("create", *out + " is the manifest itself: it is never replaced");
        Manifest manifest;
        if (!ReadManifest(*manifestPath, manifest, error)) {
            context.Error("", error);
            return kExitFailed;
        }
        if (!quality) quality = manifest.document.quality;
        // Must follow the line above, because the manifest may bring the quality, and precede the
        // build, which takes the flag. Quality 90 gives lossy; 100 or no quality at all gives
        // lossless.
        options.lossy = quality.value_or(100) != 100;
        built = DocumentFromManifest(manifest, options, document, notes, fault);
    } else {
        std::vector<ImageOperand> inputs;
        for (const std::string& operand : operands) {
            ImageOperand input;
            // Every operand is parsed before the build starts, so a mistake in the last one is
            // reported as wrong usage first. Their order is kept, and the first becomes the bottom
            // layer.
            if (!ParseImageOperand(operand, input, error)) return UsageError("create", error);
            inputs.push_back(input);
        }
        options.lossy = quality.value_or(100) != 100;
        built = DocumentFromImages(inputs, options, document, notes, fault);
    }
    progress.Clear();
    if (!built) {
        // The builder tells wrong usage from a failure: the first ends with status 2 and a pointer
        // to --help, the second with status 1 and the file at fault.
        if (fault.usage) return UsageError("create", fault.cause);
        context.Error(fault.file, fault.cause);
        return kExitFailed;
    }
    for (const std::string& note : notes) context.Note(note);
    // One note covers the whole document, however many layers carry the flag.
    if (std::any_of(document.layers.begin(), document.layers.end(), [](const Layer& l) { return l.flag107 != 0; })) {
        context.Note("flag -107 is reported by documents, never written: the new document has it 0");
    }
    for (const Layer& layer : document.layers) {
        // Compares each name with the form that would be stored and notes every layer where they
        // differ. The name in the document built here is not changed; the note only announces the
        // cut.
        if (StoredLayerName(layer.name) != layer.name) {
            context.Note("the layer name \"" + layer.name + "\" is cut to " + std::to_string(kMaxStoredNameBytes) +
                         " bytes, the most a document keeps");
        }
    }
    // The same fallback to 100 as for the lossy flag, so the build and the save agree on the
    // quality.
    return SaveAndReport(context, progress, document, *out, quality.value_or(100), !noVerify);
}

}  // namespace qlxhost
