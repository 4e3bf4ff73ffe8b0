// qlx check: reads every layer, mask and merged image of each document through the plug-in.
#include <cstdio>

#include "host/cli/command.h"
#include "host/files/escapes.h"
#include "host/model/document_file.h"

namespace qlxhost {

namespace {

const char kUsage[] =
    "usage: qlx check FILE...\n"
    "Reads every layer, its mask and properties, and the merged image of each document through\n"
    "the plug-in, as an editor opening it would. Prints \"FILE: OK\" for a sound document (not\n"
    "with --quiet); for a faulty one the first fault, its place and its cause. Exit status 1 when\n"
    "any file fails.\n";

}  // namespace

// Results go to standard output, while faults and notes go to standard error through
// ReadForCommand, so the two can be redirected apart.
int RunCheck(Context& context, const std::vector<std::string>& args) {
    CommandLine line("check", kUsage, context.settings());
    std::vector<std::string> files;
    line.app().add_option("FILE", files);
    if (const int status = line.Parse(args); status != kRunCommand) return status;
    // Tested after Parse, so --help works without a file.
    if (files.empty()) return UsageError("check", "name at least one file");
    const Plugin* plugin = context.LoadedPlugin();
    if (plugin == nullptr) return kExitFailed;
    Progress progress(context.ShowsProgress());
    ReadRequest request;
    // The check reports only the outcome, the depth and the number of layers, none of which needs
    // the pixels afterwards.
    request.keepPixels = false;
    request.progress = &progress;
    request.budget = context.settings().budget;
    int status = kExitOk;
    for (const std::string& file : files) {
        // Both are made anew for each file, so nothing from one read reaches the next.
        Document document;
        ReadOutcome outcome;
        if (!ReadForCommand(context, *plugin, file, request, document, outcome)) {
            // The loop goes on after a failure and no later success resets the status: good, bad,
            // good prints two OK lines and still returns kExitFailed.
            status = kExitFailed;
        } else if (!context.quiet() && document.bitsPerChannel == 16) {
            // A 16-bit document is one image without layers, so a layer count would say nothing.
            std::printf("%s: OK (its one 16-bit image)\n", Printable(file).c_str());
        } else if (!context.quiet()) {
            std::printf("%s: OK (%zu %s and the merged image)\n", Printable(file).c_str(), document.layers.size(),
                        document.layers.size() == 1 ? "layer" : "layers");
        }
    }
    return status;
}

}  // namespace qlxhost
