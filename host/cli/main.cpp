// qlx: the command-line host of the QLX plug-in.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "host/cli/command.h"
#include "host/files/escapes.h"
#include "host/files/file_system.h"
#include "host/files/terminal.h"
#include "qlx_version.h"

namespace {

// `run` gets the arguments behind the command's name and returns the exit status of the process.
struct CommandEntry {
    const char* name;
    int (*run)(qlxhost::Context&, const std::vector<std::string>&);
    const char* summary;
};

// Both the usage text and FindCommand go through this table, so a row here is what makes a command
// known and listed. The rows appear in the usage in this order.
const CommandEntry kCommands[] = {
    {"info", qlxhost::RunInfo, "one line per document, or its description as JSON"},
    {"dump", qlxhost::RunDump, "the raw structure of a document, without decoding"},
    {"extract", qlxhost::RunExtract, "the merged image and every layer as PNG files, and a manifest"},
    {"create", qlxhost::RunCreate, "a layered document from PNG files or from a manifest"},
    {"convert", qlxhost::RunConvert, "a PNG file to a one-layer document, a document to a PNG file"},
    {"check", qlxhost::RunCheck, "reads every layer, mask and merged image; names the first fault"},
    {"describe", qlxhost::RunDescribe, "the plug-in's descriptor"},
};

// Hands `status` back so that a caller can print and return in one statement: asked-for help goes
// to stdout with success, a mistake to stderr with the usage status.
int Usage(FILE* out, int status) {
    std::fprintf(out,
                 "usage: qlx [--plugin PATH] [--quiet] [--progress] [--max-pixels N] [--max-layers N] COMMAND [ARGS...]\n"
                 "       qlx --version\n"
                 "\n"
                 "commands:\n");
    // The name column is nine characters wide, enough for "describe"; a name longer than that
    // would push its summary out of line.
    for (const CommandEntry& c : kCommands) std::fprintf(out, "  %-9s %s\n", c.name, c.summary);
    std::fprintf(out,
                 "\n"
                 "options for every command:\n"
                 "  --plugin PATH  the plug-in to load (default: $QLX_PLUGIN, else qlx.so beside qlx, in ../lib/qlx,\n"
                 "                 or in the installation's lib/qlx)\n"
                 "  --quiet        print nothing but errors and what the command was asked to show\n"
                 "  --progress     progress on standard error even when it is not a terminal\n"
                 "  --max-pixels N refuse, before decoding, a document whose images declare more\n"
                 "                 than N pixels in all, each use of a shared image counted\n"
                 "                 (default 268435456, 2^28)\n"
                 "  --max-layers N refuse, before decoding, a document of more than N layers\n"
                 "                 (default 10000)\n"
                 "  --help, -h     this text; COMMAND --help shows the usage of COMMAND\n"
                 "  --version      the version of qlx\n"
                 "\n"
                 "exit status: 0 success, 1 a file failed, 2 wrong usage\n");
    return status;
}

// Matches the whole name and accepts no abbreviations. The result points into the static table, or
// is null for an unknown name.
const CommandEntry* FindCommand(const std::string& name) {
    for (const CommandEntry& c : kCommands) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

int Run(int argc, char** argv) {
    // These two calls take effect for the whole process and so come before any command can write a
    // file.
    qlxhost::ReportFileSizeLimitAsError();
    qlxhost::RemoveTemporariesOnSignals();
    qlxhost::Context context;
    CLI::App app;
    // Removes the library's own help flag. It reports --help by throwing a ParseError, which the
    // handler below would treat as wrong usage; the shared `help` flag takes its place.
    app.set_help_flag();
    bool help = false, version = false;
    qlxhost::AddSharedOptions(app, context.settings(), help);
    app.add_flag("--version", version);
    // Everything from the command's name on is the command's to parse.
    app.prefix_command();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "qlx: %s\n", e.what());
        return Usage(stderr, qlxhost::kExitUsage);
    }
    // Holds the command's name followed by its arguments, or begins with an option that is not
    // known here.
    std::vector<std::string> rest = app.remaining();
    // --version counts only without a command; with one behind it, the command runs as usual.
    if (rest.empty() && version) {
        std::printf("qlx %s\n", QLX_VERSION);
        return qlxhost::kExitOk;
    }
    if (rest.empty()) return help ? Usage(stdout, qlxhost::kExitOk) : Usage(stderr, qlxhost::kExitUsage);
    const CommandEntry* command = FindCommand(rest.front());
    if (command == nullptr) {
        // For an empty argument, [0] reads the string's terminating zero, which is defined, so it
        // is reported as an unknown command.
        std::fprintf(stderr, "qlx: unknown %s %s\n", rest.front()[0] == '-' ? "option" : "command",
                     qlxhost::Printable(rest.front()).c_str());
        return Usage(stderr, qlxhost::kExitUsage);
    }
    rest.erase(rest.begin());
    // A --help before the command becomes the command's own first argument, so "qlx --help dump"
    // shows the same text as "qlx dump --help".
    if (help) rest.insert(rest.begin(), "--help");
    return command->run(context, rest);
}

}  // namespace

// Catches whatever a command throws, so that an unexpected failure ends with a message and status
// 1 and not with the process being aborted.
int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qlx: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "qlx: an unexpected failure\n");
    }
    return qlxhost::kExitFailed;
}
