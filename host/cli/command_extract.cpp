// qlx extract: the merged image and every layer as PNG files, and the manifest that describes them.
#include <cstdio>

#include "host/cli/command.h"
#include "host/files/file_system.h"
#include "host/files/json.h"
#include "host/model/extraction.h"
#include "host/model/manifest.h"

namespace qlxhost {

namespace {

const char kUsage[] =
    "usage: qlx extract FILE [-o DIR] [--overwrite] [--compression fast|small]\n"
    "Writes into DIR (default: FILE without its extension, or FILE.d when it has none):\n"
    "  merged.png      the merged image (16 bits per channel for a 16-bit document)\n"
    "  NN-name.png     each layer, NN its record index: grey or RGB with its mask as alpha\n"
    "  manifest.json   the description of `qlx info --json` with each layer's image, the merged\n"
    "                  image and the text settings; `qlx create --manifest` takes it back\n"
    "File names are made safe from the layer names: nothing a document holds can write outside\n"
    "DIR. The files are written into a new folder beside DIR, which then takes DIR's place, so\n"
    "DIR never mixes two documents: a DIR that holds anything is refused unless --overwrite,\n"
    "which replaces its contents as a whole; a DIR that is a symbolic link is refused. Each image\n"
    "is written as it is read, one at a time.\n"
    "When some images of the document are damaged, the others are still written, the damaged\n"
    "ones are named, and the exit status is 1.\n"
    "\n"
    "  --compression fast   (the default) quick lossless PNG files\n"
    "  --compression small  smaller lossless PNG files, written more slowly\n";

// Looks for the last dot in the base name alone, so a dot in a folder's name does not count as the
// start of an extension: "x.tar.qlx" gives "x.tar". A name with no dot, or whose last dot is its
// first character (".hidden"), gets ".d" appended instead, since cutting it would leave the file's
// own name or nothing.
std::string DefaultFolder(const std::string& file) {
    const std::string base = BaseNameOf(file);
    const size_t dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0) return file + ".d";
    return JoinPath(FolderOf(file), base.substr(0, dot));
}

bool WriteTextFile(const std::string& path, const std::string& text, std::string& error) {
    return ReplaceFileWith(
        path,
        [&](FILE* file, std::string& cause) {
            // fwrite need not set errno on a short write; clearing it first keeps the message from
            // naming the cause of some earlier failure.
            errno = 0;
            if (std::fwrite(text.data(), 1, text.size(), file) == text.size()) return true;
            cause = "cannot write: " + LastSystemError();
            return false;
        },
        error);
}

// Puts the manifest's path in front of the cause, because RunExtract reports this error without a
// file name of its own.
bool WriteManifest(const std::string& file, const Extraction& extraction, const std::string& folder,
                   std::string& error) {
    const std::string manifest = JsonText(DocumentJson(file, extraction.document, true));
    const std::string path = JoinPath(folder, kManifestName);
    if (WriteTextFile(path, manifest, error)) return true;
    error = path + ": " + error;
    return false;
}

// The merged image is mentioned only when the document carries the name of one; the plural follows
// the count, so 1 gives "1 layer" and 0 gives "0 layers".
std::string Summary(const std::string& file, const std::string& folder, const Extraction& extraction) {
    const size_t layers = extraction.document.layers.size();
    return "extracted " + file + " into " + folder + ": " + std::to_string(layers) + (layers == 1 ? " layer, " : " layers, ") +
           (extraction.document.mergedImage.empty() ? "" : "the merged image and ") + kManifestName;
}

std::string Listed(const std::vector<std::string>& places) {
    std::string text;
    for (const std::string& place : places) text += (text.empty() ? "" : ", ") + place;
    return text;
}

}  // namespace

int RunExtract(Context& context, const std::vector<std::string>& args) {
    CommandLine line("extract", kUsage, context.settings());
    std::vector<std::string> files;
    std::string named;
    bool overwrite = false;
    std::string compression = "fast";
    line.app().add_option("FILE", files);
    line.app().add_option("-o", named);
    line.app().add_flag("--overwrite", overwrite);
    line.app().add_option("--compression", compression)->check(CLI::IsMember({"fast", "small"}));
    if (const int status = line.Parse(args); status != kRunCommand) return status;
    if (files.size() != 1) return UsageError("extract", "name one file");
    const std::string& file = files[0];
    // Counts the option instead of testing `named` for emptiness, so an -o that was given decides
    // the folder whatever its value.
    const std::string folder = line.app().count("-o") != 0 ? named : DefaultFolder(file);
    ExtractRequest request;
    request.compression = compression == "small" ? PngCompression::Small : PngCompression::Fast;
    std::string error;
    const PathKind kind = KindOfPath(folder);
    // The link test stands before the tests of `kind`, so a link gets its own message whatever it
    // points at. --overwrite does not lift this refusal.
    if (IsLink(folder)) {
        context.Error(folder, "is a symbolic link: extract writes a folder of its own, never through a link");
        return kExitFailed;
    }
    if (kind != PathKind::Missing && kind != PathKind::Folder) {
        context.Error(folder, "is not a folder");
        return kExitFailed;
    }
    // A missing or empty folder passes here without --overwrite. All checks of the target come
    // before the plug-in is asked for and before anything is created.
    if (FolderHoldsEntries(folder) && !overwrite) {
        return UsageError("extract", folder + " holds files already: --overwrite replaces them as a whole");
    }
    const Plugin* plugin = context.LoadedPlugin();
    if (plugin == nullptr) return kExitFailed;

    ReplacementFolder out;
    // Images and manifest are written under out.path(), and `folder` takes its new contents only
    // with Commit below. Each return before that point leaves the new folder uncommitted.
    if (!out.Create(folder, error)) {
        context.Error(folder, error);
        return kExitFailed;
    }
    Progress progress(context.ShowsProgress());
    request.progress = &progress;
    request.budget = context.settings().budget;
    Extraction extraction;
    Fault fault;
    const bool whole = ExtractDocument(*plugin, file, out.path(), request, extraction, fault);
    // The progress display is taken away before notes and errors are printed, so that they do not
    // land in the middle of it.
    progress.Clear();
    context.Notes(file, extraction.notes);
    // A failure to write the output ends the command whatever was read so far; it concerns the
    // target and not the document, hence the empty file name.
    if (!extraction.writeError.empty()) {
        context.Error("", extraction.writeError);
        return kExitFailed;
    }
    // A fault in the document is reported but does not end the command: as long as the description
    // was read, the images that could be extracted are still delivered.
    if (!whole) context.Error(file, fault.Text());
    if (!extraction.described) return kExitFailed;
    // The order matters: the manifest has to be in the new folder before Commit, and the short
    // circuit keeps a folder whose manifest failed from being committed.
    if (!WriteManifest(file, extraction, out.path(), error) || !out.Commit(error)) {
        context.Error("", error);
        return kExitFailed;
    }
    // By now the folder is in place. Status 1 tells a script that it is incomplete, and the
    // message names the images it lacks.
    if (!extraction.failed.empty()) {
        context.Error(file, "not extracted, damaged: " + Listed(extraction.failed) + "; the other images are in " + folder);
        return kExitFailed;
    }
    context.Note(Summary(file, folder, extraction));
    // `whole` can still be false with no image listed as failed; the summary is then printed, but
    // the status stays 1 because the fault was reported above.
    return whole ? kExitOk : kExitFailed;
}

}  // namespace qlxhost
