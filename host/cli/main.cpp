// qlx: the command-line host of the QLX plug-in.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "host/cli/command.h"
#include "host/files/file_system.h"
#include "host/files/terminal.h"

namespace {

struct CommandEntry {
    const char* name;
    int (*run)(qlxhost::Context&, const std::vector<std::string>&);
    const char* summary;
};

const CommandEntry kCommands[] = {
    {"info", qlxhost::RunInfo, "one line per document, or its description as JSON"},
    {"dump", qlxhost::RunDump, "the raw structure of a document, without decoding"},
    {"extract", qlxhost::RunExtract, "the merged image and every layer as PNG files, and a manifest"},
    {"create", qlxhost::RunCreate, "a layered document from PNG files or from a manifest"},
    {"convert", qlxhost::RunConvert, "a PNG file to a one-layer document, a document to a PNG file"},
    {"check", qlxhost::RunCheck, "reads every layer, mask and merged image; names the first fault"},
    {"describe", qlxhost::RunDescribe, "the plug-in's descriptor"},
};

int Usage(FILE* out, int status) {
    std::fprintf(out,
                 "usage: qlx [--plugin PATH] [--quiet] [--progress] COMMAND [ARGS...]\n"
                 "\n"
                 "commands:\n");
    for (const CommandEntry& c : kCommands) std::fprintf(out, "  %-9s %s\n", c.name, c.summary);
    std::fprintf(out,
                 "\n"
                 "options for every command:\n"
                 "  --plugin PATH  the plug-in to load (default: $QLX_PLUGIN, else qlx.so beside qlx)\n"
                 "  --quiet        print nothing but errors and what the command was asked to show\n"
                 "  --progress     progress on standard error even when it is not a terminal\n"
                 "  --help         this text; COMMAND --help shows the usage of COMMAND\n"
                 "\n"
                 "exit status: 0 success, 1 a file failed, 2 wrong usage\n");
    return status;
}

int Run(int argc, char** argv) {
    qlxhost::ReportFileSizeLimitAsError();
    std::string plugin;
    bool quiet = false, progress = false, help = false, pluginGiven = false;
    const CommandEntry* command = nullptr;
    std::vector<std::string> rest;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options && arg == "--") {
            options = false;
            rest.push_back(arg);
        } else if (options && arg == "--plugin") {
            if (i + 1 >= argc) return Usage(stderr, qlxhost::kExitUsage);
            plugin = argv[++i];
            pluginGiven = true;
        } else if (options && arg.rfind("--plugin=", 0) == 0) {
            plugin = arg.substr(std::strlen("--plugin="));
            pluginGiven = true;
        } else if (options && arg == "--quiet") {
            quiet = true;
        } else if (options && arg == "--progress") {
            progress = true;
        } else if (command == nullptr && arg == "--help") {
            help = true;
        } else if (command == nullptr && (arg.empty() || arg[0] != '-')) {
            for (const CommandEntry& c : kCommands) {
                if (arg == c.name) command = &c;
            }
            if (command == nullptr) {
                std::fprintf(stderr, "qlx: unknown command %s\n", arg.c_str());
                return Usage(stderr, qlxhost::kExitUsage);
            }
        } else if (command == nullptr) {
            std::fprintf(stderr, "qlx: unknown option %s\n", arg.c_str());
            return Usage(stderr, qlxhost::kExitUsage);
        } else {
            rest.push_back(arg);
        }
    }
    if (command == nullptr) return help ? Usage(stdout, qlxhost::kExitOk) : Usage(stderr, qlxhost::kExitUsage);
    if (help) rest.insert(rest.begin(), "--help");
    qlxhost::Context context(pluginGiven ? plugin : qlxdriver::DefaultPluginPath(), quiet, progress);
    return command->run(context, rest);
}

}  // namespace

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
