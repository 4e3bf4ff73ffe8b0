// qlx convert: a PNG file to a one-layer document, or a document's merged image to a PNG file.
#include <cstdio>

#include "format/bytes.h"
#include "format/container.h"
#include "host/cli/command.h"
#include "host/model/document_builder.h"
#include "host/files/file_system.h"
#include "host/files/png_io.h"
#include "host/files/terminal.h"
#include "host/model/document_file.h"

namespace qlxhost {

namespace {

const char kUsage[] =
    "usage: qlx convert [--no-verify] [--to qlx|png] [--depth 8] IN OUT\n"
    "OUT.png: the QLX document IN becomes a PNG file holding its merged image (16 bits per\n"
    "channel for a 16-bit document); OUT - writes that PNG to standard output (not a terminal).\n"
    "OUT.qlx: the PNG or JPEG file IN becomes a document of one layer named after the file, its\n"
    "alpha as the mask, lossless (a JPEG turned upright by its EXIF orientation, CMYK made RGB);\n"
    "a 16-bit PNG without alpha becomes a 16-bit document, unless --depth 8 makes it 8-bit.\n"
    "The way is decided by OUT's extension; for another extension --to says it. OUT is never\n"
    "one of the inputs, and it is replaced only when complete (and, for a document, read back);\n"
    "on any failure it is left as it was.\n";

// Judges by the first four bytes and not by the name, so a document with an odd extension is still
// recognised. A file that cannot be opened, or has fewer than four bytes, counts as no document.
bool StartsLikeQlx(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    uint8_t head[4] = {};
    const bool whole = std::fread(head, 1, sizeof head, file) == sizeof head;
    std::fclose(file);
    return whole && qlx::LoadU32(head) == qlx::kSignatureValue;
}

// The file OUT receives, from its extension or, for another one, from --to.
bool OutputKindOf(const std::string& out, const std::string* to, OutputKind& kind, std::string& error) {
    // Standard output counts as PNG, so "-" needs no --to, and "--to qlx" with "-" is refused
    // below as a clash.
    const OutputKind named = out == kStandardOutput ? OutputKind::Png : OutputKindOfName(out);
    if (to == nullptr) {
        if (named == OutputKind::Other) error = "OUT ends neither in .qlx nor in .png: say which with --to qlx|png";
        kind = named;
        return named != OutputKind::Other;
    }
    // The parser has already limited the value to "qlx" or "png", so whatever is not "qlx" means
    // PNG.
    kind = *to == "qlx" ? OutputKind::Document : OutputKind::Png;
    // --to settles only an extension that says nothing; it cannot overrule one that does. "a.dat"
    // with "--to png" becomes a PNG file, "a.png" with "--to qlx" is an error, and "a.png" with
    // "--to png" is merely redundant.
    if (named != OutputKind::Other && named != kind) {
        error = "--to " + *to + " would put " + (kind == OutputKind::Document ? "a QLX document" : "PNG data") +
                " into " + out;
        return false;
    }
    return true;
}

// One writer serves both routes: a named file goes through ReplaceFileWith, standard output is
// written directly. Bytes sent to standard output cannot be taken back, so a failure there may
// leave part of a PNG with the reader.
bool WriteMergedPng(const std::string& out, const Document& document, std::string& error) {
    const auto write = [&](FILE* file, std::string& cause) {
        return WritePng(file, document.merged, &document.resolution, PngCompression::Fast, cause);
    };
    if (out != kStandardOutput) return ReplaceFileWith(out, write, error);
    if (!write(stdout, error)) return false;
    // The stream is buffered, so a full disk or a closed pipe may show only when it is flushed.
    // Without this test such a loss would be reported as success.
    if (std::fflush(stdout) == 0) return true;
    error = "cannot write standard output: " + LastSystemError();
    return false;
}

int DocumentToPng(Context& context, const std::string& in, const std::string& out) {
    const Plugin* plugin = context.LoadedPlugin();
    if (plugin == nullptr) return kExitFailed;
    Progress progress(context.ShowsProgress());
    ReadRequest request;
    // The output needs only the merged image, so the layers are not asked for.
    request.layers = false;
    request.progress = &progress;
    request.budget = context.settings().budget;
    Document document;
    ReadOutcome outcome;
    if (!ReadForCommand(context, *plugin, in, request, document, outcome)) return kExitFailed;
    std::string error;
    if (!WriteMergedPng(out, document, error)) {
        // An empty file name makes Error leave out the file part, as the cause already speaks of
        // standard output or there is no path to name.
        context.Error(out == kStandardOutput ? "" : out, error);
        return kExitFailed;
    }
    // Notes go to standard error, so this line cannot end up inside a PNG written to standard
    // output.
    context.Note("wrote " + (out == kStandardOutput ? std::string("standard output") : out) + ": the merged image of " +
                 in);
    return kExitOk;
}

}  // namespace

// OUT decides the direction and IN must then be of the opposite kind: a document for a PNG output,
// an image for a document output. All of these tests come before the plug-in is loaded and before
// anything is written, and each failure ends with the usage status.
int RunConvert(Context& context, const std::vector<std::string>& args) {
    CommandLine line("convert", kUsage, context.settings());
    std::vector<std::string> operands;
    std::string to;
    bool noVerify = false;
    BuildOptions options;
    line.app().add_option("IN OUT", operands);
    line.app().add_option("--to", to)->check(CLI::IsMember({"qlx", "png"}));
    line.app().add_flag("--no-verify", noVerify);
    AddDepthOption(line.app(), options.eightBits);
    if (const int status = line.Parse(args); status != kRunCommand) return status;
    if (operands.size() != 2) return UsageError("convert", "name IN and OUT");
    const std::string& in = operands[0];
    const std::string& out = operands[1];
    std::string error;
    OutputKind kind = OutputKind::Other;
    // The count tells an absent --to from a given one; null makes the extension decide alone.
    if (!OutputKindOf(out, line.app().count("--to") != 0 ? &to : nullptr, kind, error)) {
        return UsageError("convert", error);
    }
    if (out == kStandardOutput && IsTerminal(stdout)) {
        return UsageError("convert", "standard output is a terminal: PNG data is not written to it (redirect it)");
    }
    // Asked before either direction is taken, so neither can write over its own input.
    if (SameFile(in, out)) return UsageError("convert", out + " is IN itself: it is never replaced");
    const bool inIsDocument = StartsLikeQlx(in);
    if (kind == OutputKind::Png) {
        if (!inIsDocument) return UsageError("convert", in + " is not a QLX document: a PNG output takes a document's merged image");
        return DocumentToPng(context, in, out);
    }
    if (inIsDocument) return UsageError("convert", in + " is already a QLX document");
    ImageOperand input;
    input.path = in;
    Document document;
    std::vector<std::string> notes;
    BuildFault fault;
    options.output = out;
    Progress progress(context.ShowsProgress());
    progress.SetSubject(out);
    progress.Show("loading the image");
    const bool built = DocumentFromImages({input}, options, document, notes, fault);
    // Cleared whether or not the build succeeded, since an error or the notes are printed next.
    progress.Clear();
    if (!built) {
        context.Error(fault.file, fault.cause);
        return kExitFailed;
    }
    for (const std::string& note : notes) context.Note(note);
    // Quality 100 means lossless; convert has no option to lower it. The same Progress object is
    // handed on to show the save.
    return SaveAndReport(context, progress, document, out, 100, !noVerify);
}

}  // namespace qlxhost
