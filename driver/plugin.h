// The plug-in as a host reaches it: its two exports, from a library loaded by path or from a
// plug-in linked into the program.
#ifndef QLX_DRIVER_PLUGIN_H
#define QLX_DRIVER_PLUGIN_H

#include <string>

#include "abi/abi.h"

namespace qlxdriver {

struct Plugin {
    void* library = nullptr;  // null for a linked plug-in
    GetPlugInfoFunction getPlugInfo = nullptr;
    GetPlugStructFunction getPlugStruct = nullptr;
};

// Where a host finds the plug-in: the file QLX_PLUGIN names, else qlx.so (qlx.dll on Windows) in the folder
// of the module that holds this driver (the program for qlx, the bridge's own library for an
// editor or Python), not of the running program, which may be someone else's.
std::string DefaultPluginPath();

// Loads the library at `path`, finds both exports and checks that the descriptor names the QLX
// format. On failure returns false with the cause in `error`.
bool LoadPlugin(const std::string& path, Plugin& plugin, std::string& error);
void UnloadPlugin(Plugin& plugin);

// A plug-in linked into the program (tests, fuzz targets). The descriptor is not asked.
Plugin LinkedPlugin(GetPlugInfoFunction getPlugInfo, GetPlugStructFunction getPlugStruct);

}  // namespace qlxdriver

#endif  // QLX_DRIVER_PLUGIN_H
