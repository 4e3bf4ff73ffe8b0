// qlx extract: the merged image and every layer as PNG files, and the manifest that describes them.
#include <cstdio>
#include <set>

#include "host/cli/command.h"
#include "host/files/file_system.h"
#include "host/files/json_writer.h"
#include "host/model/manifest.h"
#include "host/files/png_io.h"
#include "host/model/document_file.h"
#include "host/model/safe_name.h"

namespace qlxhost {

namespace {

const char kUsage[] =
    "usage: qlx extract FILE [-o DIR]\n"
    "Writes into DIR (default: FILE without its extension, or FILE.d when it has none):\n"
    "  merged.png      the merged image (16 bits per channel for a 16-bit document)\n"
    "  NN-name.png     each layer, NN its record index: grey or RGB with its mask as alpha\n"
    "  manifest.json   the description of `qlx info --json` with each layer's image, the merged\n"
    "                  image and the text settings; `qlx create --manifest` takes it back\n"
    "File names are made safe from the layer names: nothing a document holds can write outside\n"
    "DIR. The document is read completely before anything is written; each file is replaced\n"
    "whole or not at all.\n";

const char kMergedName[] = "merged.png";
const char kManifestName[] = "manifest.json";

std::string DefaultFolder(const std::string& file) {
    const std::string base = BaseNameOf(file);
    const size_t dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0) return file + ".d";
    return JoinPath(FolderOf(file), base.substr(0, dot));
}

bool WritePngFile(const std::string& path, const Raster& raster, const Resolution& resolution, std::string& error) {
    return ReplaceFileWith(
        path, [&](FILE* file, std::string& cause) { return WritePng(file, raster, &resolution, cause); }, error);
}

bool WriteTextFile(const std::string& path, const std::string& text, std::string& error) {
    return ReplaceFileWith(
        path,
        [&](FILE* file, std::string& cause) {
            if (std::fwrite(text.data(), 1, text.size(), file) == text.size()) return true;
            cause = "cannot write: " + LastSystemError();
            return false;
        },
        error);
}

}  // namespace

int RunExtract(Context& context, const std::vector<std::string>& args) {
    Arguments parsed;
    std::string error;
    if (!ParseArguments(args, {"--help"}, {"-o"}, parsed, error)) return UsageError("extract", error);
    if (parsed.Has("--help")) return std::fputs(kUsage, stdout), kExitOk;
    if (parsed.operands.size() != 1) return UsageError("extract", "name one file");
    const std::string& file = parsed.operands[0];
    const std::string folder = parsed.Value("-o") != nullptr ? *parsed.Value("-o") : DefaultFolder(file);
    const Plugin* plugin = context.LoadedPlugin();
    if (plugin == nullptr) return kExitFailed;

    Progress progress(context.ShowsProgress());
    ReadRequest request;
    request.progress = &progress;
    Document document;
    ReadOutcome outcome;
    Fault fault;
    const bool read = ReadDocument(*plugin, file, request, document, outcome, fault);
    progress.Clear();
    if (!read) {
        context.Error(file, fault.Text());
        return kExitFailed;
    }
    if (!MakeFolders(folder, error)) {
        context.Error(folder, error);
        return kExitFailed;
    }
    std::set<std::string> taken = {kMergedName, kManifestName};
    for (size_t i = 0; i < document.layers.size(); ++i) {
        Layer& layer = document.layers[i];
        layer.image = LayerFileName(static_cast<int>(i), layer.name, taken);
        const std::string path = JoinPath(folder, layer.image);
        if (!WritePngFile(path, layer.pixels, document.resolution, error)) {
            context.Error(path, error);
            return kExitFailed;
        }
    }
    document.mergedImage = kMergedName;
    const std::string mergedPath = JoinPath(folder, kMergedName);
    if (!WritePngFile(mergedPath, document.merged, document.resolution, error)) {
        context.Error(mergedPath, error);
        return kExitFailed;
    }
    std::string manifest;
    JsonWriter json(manifest);
    WriteDocumentJson(json, file, document, true);
    const std::string manifestPath = JoinPath(folder, kManifestName);
    if (!WriteTextFile(manifestPath, manifest, error)) {
        context.Error(manifestPath, error);
        return kExitFailed;
    }
    context.Note("extracted " + file + " into " + folder + ": " + std::to_string(document.layers.size()) +
                 " layers, the merged image and " + kManifestName);
    return kExitOk;
}

}  // namespace qlxhost
