// qlx convert: a PNG file to a one-layer document, or a document's merged image to a PNG file.
#include <cstdio>

#include "format/bytes.h"
#include "format/container.h"
#include "host/cli/command.h"
#include "host/model/document_builder.h"
#include "host/files/file_system.h"
#include "host/files/png_io.h"
#include "host/model/document_file.h"

namespace qlxhost {

namespace {

const char kUsage[] =
    "usage: qlx convert [--no-verify] IN OUT\n"
    "A QLX document IN becomes the PNG file OUT holding its merged image (16 bits per channel\n"
    "for a 16-bit document). A PNG file IN becomes the document OUT: one layer named after the\n"
    "file, its alpha as the mask, lossless; a 16-bit PNG becomes a 16-bit document. Which way is\n"
    "decided by what IN holds. OUT is replaced only when complete (and, for a document, read\n"
    "back); on any failure it is left as it was.\n";

bool StartsLikeQlx(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    uint8_t head[4] = {};
    const bool whole = std::fread(head, 1, sizeof head, file) == sizeof head;
    std::fclose(file);
    return whole && qlx::LoadU32(head) == qlx::kSignatureValue;
}

int DocumentToPng(Context& context, const std::string& in, const std::string& out) {
    const Plugin* plugin = context.LoadedPlugin();
    if (plugin == nullptr) return kExitFailed;
    Progress progress(context.ShowsProgress());
    ReadRequest request;
    request.layers = false;
    request.progress = &progress;
    Document document;
    ReadOutcome outcome;
    Fault fault;
    const bool read = ReadDocument(*plugin, in, request, document, outcome, fault);
    progress.Clear();
    if (!read) {
        context.Error(in, fault.Text());
        return kExitFailed;
    }
    std::string error;
    const bool written = ReplaceFileWith(
        out,
        [&](FILE* file, std::string& cause) { return WritePng(file, document.merged, &document.resolution, cause); },
        error);
    if (!written) {
        context.Error(out, error);
        return kExitFailed;
    }
    context.Note("wrote " + out + ": the merged image of " + in);
    return kExitOk;
}

}  // namespace

int RunConvert(Context& context, const std::vector<std::string>& args) {
    Arguments parsed;
    std::string error;
    if (!ParseArguments(args, {"--help", "--no-verify"}, {}, parsed, error)) return UsageError("convert", error);
    if (parsed.Has("--help")) return std::fputs(kUsage, stdout), kExitOk;
    if (parsed.operands.size() != 2) return UsageError("convert", "name IN and OUT");
    const std::string& in = parsed.operands[0];
    const std::string& out = parsed.operands[1];
    if (StartsLikeQlx(in)) return DocumentToPng(context, in, out);
    ImageOperand input;
    input.path = in;
    Document document;
    std::vector<std::string> notes;
    BuildFault fault;
    if (!DocumentFromImages({input}, BuildOptions{}, document, notes, fault)) {
        context.Error(fault.file, fault.cause);
        return kExitFailed;
    }
    return SaveAndReport(context, document, out, 100, !parsed.Has("--no-verify"));
}

}  // namespace qlxhost
