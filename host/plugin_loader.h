// Loads the plug-in by path and finds its two exports.
#ifndef QLX_HOST_PLUGIN_LOADER_H
#define QLX_HOST_PLUGIN_LOADER_H

#include <string>

#include "abi/abi.h"

namespace qlxhost {

struct Plugin {
    void* library = nullptr;
    GetPlugInfoFunction getPlugInfo = nullptr;
    GetPlugStructFunction getPlugStruct = nullptr;
};

// The plug-in beside the running program, unless QLX_PLUGIN names another.
std::string DefaultPluginPath(const char* argv0);

// Loads the library at `path`, finds both exports and checks that the descriptor names the QLX
// format. On failure returns false with the cause in `error`.
bool LoadPlugin(const std::string& path, Plugin& plugin, std::string& error);
void UnloadPlugin(Plugin& plugin);

}  // namespace qlxhost

#endif  // QLX_HOST_PLUGIN_LOADER_H
