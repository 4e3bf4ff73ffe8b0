// qlx info: one line per document, or the documents' descriptions as a JSON array.
#include <cstdio>

#include "host/cli/command.h"
#include "host/files/dump.h"
#include "host/files/escapes.h"
#include "host/files/json.h"
#include "host/model/manifest.h"
#include "host/model/document_file.h"

namespace qlxhost {

namespace {

const char kUsage[] =
    "usage: qlx info [--json] FILE...\n"
    "Prints one line per document: size, colour model, depth, resolution, number of layers.\n"
    "With --json: an array with one object per document that could be read, each with every\n"
    "layer's name, kind, place, visibility, opacity, mask, flags and text settings.\n"
    "A file that cannot be read is named on standard error and the others follow; the exit\n"
    "status is then 1.\n";

// The layer count is a parameter because the one-line listing reads the document without its
// layers, so `d.layers` cannot supply it. A result looks like "a.qlx  800x600, 8-bit RGB, 72x72
// dpi, 1 layer".
std::string SummaryLine(const std::string& file, const Document& d, int32_t layers) {
    const char* model = d.model == ColorModel::Rgb ? "RGB" : "grey";
    return file + "  " + std::to_string(d.width) + "x" + std::to_string(d.height) + ", " +
           std::to_string(d.bitsPerChannel) + "-bit " + model + ", " + std::to_string(d.resolution.x) + "x" +
           std::to_string(d.resolution.y) + " dpi, " + std::to_string(layers) + (layers == 1 ? " layer" : " layers");
}

// The problems of a file's structure, and nothing else of it.
class ProblemsOnly : public StructureSink {
public:
    void Member(const std::string&, const Json&) override {}
    // Each array that begins sets the flag anew, so elements are taken only between the start of
    // "problems" and its end.
    void BeginArray(const std::string& key) override { taking_ = key == "problems"; }
    void Element(const Json& value) override {
        if (!taking_) return;
        // Problems arrive as JSON strings. Elements of the other arrays are objects, on which
        // get<std::string>() would throw, so the test of `taking_` has to come first. Only the
        // first text is kept; the others are just counted.
        if (count_++ == 0) first_ = value.get<std::string>();
    }
    void EndArray() override { taking_ = false; }

    const std::string& first() const { return first_; }
    size_t count() const { return count_; }

private:
    bool taking_ = false;
    std::string first_;
    size_t count_ = 0;
};

// What the file's structure shows without decoding (a block past its end, say): a file that reads
// its description well may still be damaged.
void NoteStructuralFaults(const Context& context, const std::string& file) {
    ProblemsOnly problems;
    std::string error;
    // A file that cannot be opened is passed over silently here. Returning on a count of zero also
    // keeps the unsigned subtraction below from wrapping around.
    if (!DumpStructure(file, problems, error) || problems.count() == 0) return;
    const size_t more = problems.count() - 1;
    // One problem gives "damaged: P; ...", two give "damaged: P (and 1 more fault); ...", and
    // three give "(and 2 more faults)".
    context.Error(file, "damaged: " + problems.first() +
                            (more == 0 ? "" : " (and " + std::to_string(more) + (more == 1 ? " more fault)" : " more faults)")) +
                            "; qlx dump shows its structure");
}

}  // namespace

int RunInfo(Context& context, const std::vector<std::string>& args) {
    CommandLine line("info", kUsage, context.settings());
    bool json = false;
    std::vector<std::string> files;
    line.app().add_flag("--json", json);
    line.app().add_option("FILE", files);
    if (const int status = line.Parse(args); status != kRunCommand) return status;
    if (files.empty()) return UsageError("info", "name at least one file");
    const Plugin* plugin = context.LoadedPlugin();
    if (plugin == nullptr) return kExitFailed;
    Progress progress(context.ShowsProgress());
    ReadRequest request;
    // Layers are read only for the JSON description; the plain line takes its number from
    // `outcome.pageCount`. Neither form shows pixels, so the merged image is left out and none are
    // kept.
    request.layers = json;
    request.merged = false;
    request.keepPixels = false;
    request.progress = &progress;
    request.budget = context.settings().budget;
    int status = kExitOk;
    Json described = Json::array();
    for (const std::string& file : files) {
        Document document;
        ReadOutcome outcome;
        const bool read = ReadForCommand(context, *plugin, file, request, document, outcome);
        if (!read) {
            // One unreadable file fixes the exit status, and the loop goes on with the next; a
            // later success does not reset it.
            status = kExitFailed;
        } else if (json) {
            described.push_back(DocumentJson(file, document, false));
        } else {
            std::printf("%s\n", Printable(SummaryLine(file, document, outcome.pageCount)).c_str());
        }
        // Runs only for files that were read, so a file does not get both a read error and a
        // structure note. A fault found here is named but leaves the exit status as it is.
        if (read) NoteStructuralFaults(context, file);
    }
    // The array is printed once, after the last file, so standard output holds one complete JSON
    // value even when some files failed; with none read it is an empty array.
    if (json) std::fputs(JsonText(described).c_str(), stdout);
    return status;
}

}  // namespace qlxhost
