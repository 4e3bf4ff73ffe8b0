// What every command of qlx shares: the context (the plug-in, quiet and progress settings, how
// messages are printed) and the parsing of its arguments with CLI11. Each command is in a file of
// its own.
#ifndef QLX_HOST_COMMAND_H
#define QLX_HOST_COMMAND_H

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "host/model/document.h"
#include "driver/plugin.h"
#include "host/files/document_budget.h"
#include "host/files/progress.h"
#include "host/model/document_file.h"

namespace qlxhost {

enum ExitStatus { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

// The settings every command shares: given before the command or among its own arguments.
struct Settings {
    std::string plugin;  // empty: the default plug-in
    bool quiet = false;
    bool progress = false;
    DocumentBudget budget;
};

class Context {
public:
    Context() = default;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    ~Context() { UnloadPlugin(plugin_); }

    Settings& settings() { return settings_; }

    // The plug-in, loaded on first use; null (and a message printed) when it cannot be loaded.
    const Plugin* LoadedPlugin();
    bool quiet() const { return settings_.quiet; }
    // Progress on standard error when it is a terminal or when asked for; never when quiet.
    bool ShowsProgress() const;

    // "qlx: FILE: cause" on standard error.
    void Error(const std::string& file, const std::string& cause) const;
    // A remark on standard error, unless quiet.
    void Note(const std::string& text) const;
    // "qlx: FILE: note" for each of `notes`, unless quiet.
    void Notes(const std::string& file, const std::vector<std::string>& notes) const;

private:
    Settings settings_;
    Plugin plugin_;
    bool loadFailed_ = false;
};

// Reads the document at `file` as a command does: the request's progress line cleared afterwards,
// the read's notes shown, a failure named with its file. False when the read failed.
bool ReadForCommand(const Context& context, const Plugin& plugin, const std::string& file, const ReadRequest& request,
                    Document& document, ReadOutcome& outcome);

// --plugin, --quiet, --progress, --max-pixels, --max-layers and -h/--help (into `help`) on `app`.
void AddSharedOptions(CLI::App& app, Settings& settings, bool& help);

// The command line of one command, parsed with CLI11: the shared options, -h/--help, and what the
// command adds to app() before Parse.
class CommandLine {
public:
    CommandLine(const char* name, const char* usage, Settings& settings);

    CLI::App& app() { return app_; }

    // Parses the command's arguments. kRunCommand when the command is to run; else its exit
    // status: its usage shown for --help, or wrong usage named.
    int Parse(const std::vector<std::string>& args);

private:
    const char* name_;
    const char* usage_;
    CLI::App app_;
    bool help_ = false;
};

constexpr int kRunCommand = -1;

// What a file name says it holds, by its extension (any case).
enum class OutputKind { Document, Png, Other };
OutputKind OutputKindOfName(const std::string& path);

// The operand that names standard output.
constexpr char kStandardOutput[] = "-";

// --depth 8 on `app`: when given, a 16-bit image makes an 8-bit document.
void AddDepthOption(CLI::App& app, bool& eightBits);

// Prints "qlx COMMAND: cause" and where to find the usage; returns kExitUsage.
int UsageError(const std::string& command, const std::string& cause);

// Saves `document` to `out` (create, convert), showing the save on `progress`, and reports the
// outcome; the exit status.
int SaveAndReport(Context& context, Progress& progress, const Document& document, const std::string& out,
                  int32_t quality, bool verify);

int RunInfo(Context& context, const std::vector<std::string>& args);
int RunDump(Context& context, const std::vector<std::string>& args);
int RunExtract(Context& context, const std::vector<std::string>& args);
int RunCreate(Context& context, const std::vector<std::string>& args);
int RunConvert(Context& context, const std::vector<std::string>& args);
int RunCheck(Context& context, const std::vector<std::string>& args);
int RunDescribe(Context& context, const std::vector<std::string>& args);

}  // namespace qlxhost

#endif  // QLX_HOST_COMMAND_H
