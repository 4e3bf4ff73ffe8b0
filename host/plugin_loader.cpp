/*
 * Finds the plug-in's path, loads the library and fills a Plugin with its two exports. LoadPlugin
 * writes to `plugin` only after its checks have passed, and UnloadPlugin gives the library back.
 */
#include "host/plugin_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace qlxhost {

std::string DefaultPluginPath(const char* argv0) {
    // An empty variable counts as unset.
    if (const char* chosen = std::getenv("QLX_PLUGIN"); chosen != nullptr && *chosen != 0) return chosen;
    char self[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string program = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv0);
    size_t slash = program.rfind('/');
    // /opt/a/tool leads to /opt/a/qlx.so; a name without a slash leads to ./qlx.so.
    std::string folder = slash == std::string::npos ? "." : program.substr(0, slash);
    return folder + "/qlx.so";
}

bool LoadPlugin(const std::string& path, Plugin& plugin, std::string& error) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // dlerror clears its message when read, so it is called once and kept.
        const char* why = dlerror();
        error = "cannot load the plug-in " + path + ": " + (why != nullptr ? why : "unknown error");
        return false;
    }
    auto info = reinterpret_cast<GetPlugInfoFunction>(dlsym(library, "GetPlugInfo"));
    auto open = reinterpret_cast<GetPlugStructFunction>(dlsym(library, "GetPlugStruct"));
    if (info == nullptr || open == nullptr) {
        error = path + " is not a plug-in: GetPlugInfo or GetPlugStruct is missing";
        dlclose(library);
        return false;
    }
    PlugInfo descriptor{};
    descriptor.structSize = sizeof descriptor;
    info(&descriptor);
    if (descriptor.formatId != kQlxFormatId) {
        error = path + " serves format " + std::to_string(descriptor.formatId) + ", not QLX (" +
                std::to_string(kQlxFormatId) + ")";
        dlclose(library);
        return false;
    }
    plugin.library = library;
    plugin.getPlugInfo = info;
    plugin.getPlugStruct = open;
    return true;
}

void UnloadPlugin(Plugin& plugin) {
    if (plugin.library != nullptr) dlclose(plugin.library);
    // The exports point into the closed library, so they are cleared too; a second call then does
    // nothing.
    plugin = Plugin{};
}

}  // namespace qlxhost
