#include "host/cli/command.h"

#include <cstdio>

#include "host/files/file_system.h"
#include "host/files/terminal.h"

namespace qlxhost {

const Plugin* Context::LoadedPlugin() {
    if (plugin_.library != nullptr) return &plugin_;
    if (loadFailed_) return nullptr;
    std::string error;
    if (!LoadPlugin(pluginPath_, plugin_, error)) {
        loadFailed_ = true;
        std::fprintf(stderr, "qlx: %s\n", error.c_str());
        return nullptr;
    }
    return &plugin_;
}

bool Context::ShowsProgress() const { return !quiet_ && (progress_ || IsTerminal(stderr)); }

void Context::Error(const std::string& file, const std::string& cause) const {
    if (file.empty()) {
        std::fprintf(stderr, "qlx: %s\n", cause.c_str());
    } else {
        std::fprintf(stderr, "qlx: %s: %s\n", file.c_str(), cause.c_str());
    }
}

void Context::Note(const std::string& text) const {
    if (!quiet_) std::fprintf(stderr, "qlx: %s\n", text.c_str());
}

const std::string* Arguments::Value(const std::string& option) const {
    const auto found = values.find(option);
    return found == values.end() ? nullptr : &found->second;
}

bool ParseArguments(const std::vector<std::string>& args, const std::set<std::string>& flagged,
                    const std::set<std::string>& valued, Arguments& parsed, std::string& error) {
    parsed = Arguments{};
    bool options = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!options || arg.size() < 2 || arg[0] != '-') {
            parsed.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options = false;
            continue;
        }
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        if (flagged.count(name) != 0 && equals == std::string::npos) {
            parsed.flags.insert(name);
        } else if (valued.count(name) != 0) {
            if (equals != std::string::npos) {
                parsed.values[name] = arg.substr(equals + 1);
            } else if (i + 1 < args.size()) {
                parsed.values[name] = args[++i];
            } else {
                error = name + " needs a value";
                return false;
            }
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
    return true;
}

int UsageError(const std::string& command, const std::string& cause) {
    std::fprintf(stderr, "qlx %s: %s\n(qlx %s --help shows the usage)\n", command.c_str(), cause.c_str(),
                 command.c_str());
    return kExitUsage;
}

}  // namespace qlxhost
