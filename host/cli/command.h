// What every command of qlx shares: the context (the plug-in, quiet and progress settings, how
// messages are printed) and the parsing of its arguments. Each command is in a file of its own.
#ifndef QLX_HOST_COMMAND_H
#define QLX_HOST_COMMAND_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/model/document.h"
#include "driver/plugin.h"
#include "host/files/progress.h"

namespace qlxhost {

enum ExitStatus { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

class Context {
public:
    Context(std::string pluginPath, bool quiet, bool progress)
        : pluginPath_(std::move(pluginPath)), quiet_(quiet), progress_(progress) {}
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    ~Context() { UnloadPlugin(plugin_); }

    // The plug-in, loaded on first use; null (and a message printed) when it cannot be loaded.
    const Plugin* LoadedPlugin();
    bool quiet() const { return quiet_; }
    // Progress on standard error when it is a terminal or when asked for; never when quiet.
    bool ShowsProgress() const;

    // "qlx: FILE: cause" on standard error.
    void Error(const std::string& file, const std::string& cause) const;
    // A remark on standard error, unless quiet.
    void Note(const std::string& text) const;

private:
    std::string pluginPath_;
    bool quiet_;
    bool progress_;
    Plugin plugin_;
    bool loadFailed_ = false;
};

// The arguments of one command: options (which take a value, which do not) and operands.
struct Arguments {
    std::vector<std::string> operands;
    std::map<std::string, std::string> values;
    std::set<std::string> flags;

    bool Has(const std::string& flag) const { return flags.count(flag) != 0; }
    const std::string* Value(const std::string& option) const;
};

// Splits `args`: "--name value" and "--name=value" for `valued` options, `flagged` options alone,
// "--" ends the options. On an unknown or incomplete option returns false with the cause.
bool ParseArguments(const std::vector<std::string>& args, const std::set<std::string>& flagged,
                    const std::set<std::string>& valued, Arguments& parsed, std::string& error);

// What a file name says it holds, by its extension (any case).
enum class OutputKind { Document, Png, Other };
OutputKind OutputKindOfName(const std::string& path);

// The operand that names standard output.
constexpr char kStandardOutput[] = "-";

// --depth 8, when given: whether a 16-bit image is to make an 8-bit document. False with the
// cause for another depth.
bool ParseDepth(const Arguments& parsed, bool& eightBits, std::string& error);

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
