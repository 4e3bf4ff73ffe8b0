// qlx: the command-line host of the QLX plug-in.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/plugin_loader.h"

namespace {

// Stops at the first zero unit or at `limit`, so a field filled to its end needs no terminator.
// Units outside ASCII become '?', a surrogate pair two of them.
std::string Narrow(const uint16_t* units, size_t limit) {
    std::string out;
    for (size_t i = 0; i < limit && units[i] != 0; ++i) out += units[i] < 0x80 ? static_cast<char>(units[i]) : '?';
    return out;
}

int Describe(const qlxhost::Plugin& plugin, const std::string& path) {
    PlugInfo info{};
    // Filled in before the call; the other fields start at zero.
    info.structSize = sizeof info;
    plugin.getPlugInfo(&info);
    std::printf("plug-in      %s\n", path.c_str());
    std::printf("format       %d\n", info.formatId);
    std::printf("description  %s\n", Narrow(info.description, 260).c_str());
    std::printf("pattern      %s\n", Narrow(info.extensionPattern, 260).c_str());
    std::printf("words        %d %d %d %d %d %d %d %d\n", info.word4, info.word12, info.word16, info.word20,
                info.word24, info.word28, info.word32, info.word36);
    return 0;
}

// Hands `status` back so that main can return it at once: 0 for requested help, 2 for a bad
// command line.
int Usage(FILE* out, int status) {
    std::fprintf(out,
                 "usage: qlx [--plugin PATH] describe\n"
                 "  describe   print the plug-in's descriptor\n");
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::string pluginPath = qlxhost::DefaultPluginPath(argv[0]);
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        // Takes the next argument as its value; as the last argument it has none and ends in the
        // usage message.
        if (std::strcmp(argv[i], "--plugin") == 0 && i + 1 < argc) {
            pluginPath = argv[++i];
        } else if (std::strcmp(argv[i], "--help") == 0) {
            return Usage(stdout, 0);
        } else {
            return Usage(stderr, 2);
        }
    }
    if (i >= argc || std::strcmp(argv[i], "describe") != 0) return Usage(stderr, 2);
    qlxhost::Plugin plugin;
    std::string error;
    if (!qlxhost::LoadPlugin(pluginPath, plugin, error)) {
        std::fprintf(stderr, "qlx: %s\n", error.c_str());
        // Status 1 marks a plug-in that did not load, apart from the 2 of wrong usage.
        return 1;
    }
    int status = Describe(plugin, pluginPath);
    // Must come after Describe, which calls into the plug-in.
    qlxhost::UnloadPlugin(plugin);
    return status;
}
