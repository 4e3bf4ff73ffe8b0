/*
 * Holds what the commands share: loading the plug-in, printing messages to standard error, parsing
 * arguments and reading a document with its notes and errors. A command builds a CommandLine, adds
 * its own options, calls Parse and goes on only when that returns kRunCommand; then it asks the
 * Context for the plug-in. The parser writes straight into the settings held by the Context, so
 * the plug-in path, the quiet flag and the budget have their final values only after Parse.
 */
#include "host/cli/command.h"

#include <cctype>
#include <cstdio>

#include "host/files/escapes.h"
#include "host/files/file_system.h"
#include "host/files/terminal.h"

namespace qlxhost {

const Plugin* Context::LoadedPlugin() {
    if (plugin_.library != nullptr) return &plugin_;
    // A failed load is remembered, so later calls return null without a second attempt or a second
    // message.
    if (loadFailed_) return nullptr;
    std::string error;
    const std::string path = settings_.plugin.empty() ? qlxdriver::DefaultPluginPath() : settings_.plugin;
    if (!LoadPlugin(path, plugin_, error)) {
        loadFailed_ = true;
        std::fprintf(stderr, "qlx: %s\n", Printable(error).c_str());
        return nullptr;
    }
    return &plugin_;
}

bool Context::ShowsProgress() const {
    return !settings_.quiet && (settings_.progress || IsTerminal(stderr));
}

void Context::Error(const std::string& file, const std::string& cause) const {
    if (file.empty()) {
        std::fprintf(stderr, "qlx: %s\n", Printable(cause).c_str());
    } else {
        std::fprintf(stderr, "qlx: %s: %s\n", Printable(file).c_str(), Printable(cause).c_str());
    }
}

void Context::Note(const std::string& text) const {
    if (!settings_.quiet) std::fprintf(stderr, "qlx: %s\n", Printable(text).c_str());
}

void Context::Notes(const std::string& file, const std::vector<std::string>& notes) const {
    for (const std::string& note : notes) Note(file + ": " + note);
}

bool ReadForCommand(const Context& context, const Plugin& plugin, const std::string& file, const ReadRequest& request,
                    Document& document, ReadOutcome& outcome) {
    Fault fault;
    const bool read = ReadDocument(plugin, file, request, document, outcome, fault);
    // Cleared before the notes and the error are printed, as all of them share standard error with
    // the progress line.
    if (request.progress != nullptr) request.progress->Clear();
    context.Notes(file, outcome.notes);
    if (!read) context.Error(file, fault.Text());
    return read;
}

void AddSharedOptions(CLI::App& app, Settings& settings, bool& help) {
    app.add_option("--plugin", settings.plugin);
    app.add_flag("--quiet", settings.quiet);
    app.add_flag("--progress", settings.progress);
    app.add_option("--max-pixels", settings.budget.maxPixels)->check(CLI::PositiveNumber);
    app.add_option("--max-layers", settings.budget.maxLayers)->check(CLI::PositiveNumber);
    app.add_flag("-h,--help", help);
}

CommandLine::CommandLine(const char* name, const char* usage, Settings& settings) : name_(name), usage_(usage) {
    // The usage texts are the command's own; CLI11 only parses.
    app_.set_help_flag();
    AddSharedOptions(app_, settings, help_);
}

int CommandLine::Parse(const std::vector<std::string>& args) {
    // CLI11 takes a vector of arguments last first: "--to png a" must reach it as "a", "png",
    // "--to".
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app_.parse(reversed);
    } catch (const CLI::ParseError& e) {
        return UsageError(name_, e.what());
    }
    // kRunCommand is -1, outside the exit statuses 0 to 2, so one int can carry either answer.
    if (!help_) return kRunCommand;
    std::fputs(usage_, stdout);
    return kExitOk;
}

void AddDepthOption(CLI::App& app, bool& eightBits) {
    // The value itself is dropped: the check admits only "8", so the option's presence says it
    // all. The flag is held by reference and must outlive the parse.
    app.add_option_function<std::string>("--depth", [&eightBits](const std::string&) { eightBits = true; })
        ->check(CLI::IsMember({"8"}));
}

OutputKind OutputKindOfName(const std::string& path) {
    // The folder part goes first, so the dot in "a.png/out" is not taken for an extension and the
    // result is Other.
    const std::string base = BaseNameOf(path);
    const size_t dot = base.rfind('.');
    std::string extension = dot == std::string::npos ? "" : base.substr(dot + 1);
    // tolower is undefined for negative values, which a plain char can hold for bytes above 127.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == "qlx") return OutputKind::Document;
    if (extension == "png") return OutputKind::Png;
    return OutputKind::Other;
}

int UsageError(const std::string& command, const std::string& cause) {
    std::fprintf(stderr, "qlx %s: %s\n(qlx %s --help shows the usage)\n", command.c_str(), Printable(cause).c_str(),
                 command.c_str());
    return kExitUsage;
}

}  // namespace qlxhost
