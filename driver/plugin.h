// The plug-in as a host reaches it: its two exports, from a library loaded by path or from a
// plug-in linked into the program.
#ifndef QLX_DRIVER_PLUGIN_H
#define QLX_DRIVER_PLUGIN_H

#include <string>
#include <vector>

#include "abi/abi.h"

namespace qlxdriver {

struct Plugin {
    void* library = nullptr;  // null for a linked plug-in
    GetPlugInfoFunction getPlugInfo = nullptr;
    GetPlugStructFunction getPlugStruct = nullptr;
};

// Where a host finds the plug-in. The file QLX_PLUGIN names, when it is set, and nothing else: an
// explicit choice never falls back to another plug-in. Otherwise the first of these that exists,
// with `moduleFolder` the folder of the module that holds this driver (the program for qlx, the
// bridge's own library for an editor, an image library or Python), not of the running program,
// which may be someone else's:
//   MODULE/qlx.so               the build tree, a bridge's own folder, lib/qlx for a plug-in there
//   MODULE/../lib/qlx/qlx.so    an installed bin/qlx
//   INSTALLED/qlx.so            the installation's private folder, as configured (any other host)
// (qlx.dll on Windows.)
struct PluginSearch {
    std::string chosen;           // QLX_PLUGIN; empty when it is not set
    std::string moduleFolder;     // the folder of the module that holds the driver
    std::string installedFolder;  // the installation's private folder
};

// The places `search` names, in the order they are tried.
std::vector<std::string> PluginPlaces(const PluginSearch& search);
// The first of `places` that is a file; empty when none is.
std::string FirstPlugin(const std::vector<std::string>& places);
// This process's search: its QLX_PLUGIN, this module's folder, the compiled-in private folder.
PluginSearch ThisPluginSearch();

// The plug-in this process's search finds; empty when it finds none, which LoadPlugin reports
// with every place it tried.
std::string DefaultPluginPath();

// Loads the library at `path`, finds both exports and checks that the descriptor names the QLX
// format. On failure returns false with the cause in `error`; for an empty `path` (no plug-in
// found) the cause names the places of ThisPluginSearch.
bool LoadPlugin(const std::string& path, Plugin& plugin, std::string& error);
void UnloadPlugin(Plugin& plugin);

// A plug-in linked into the program (tests, fuzz targets). The descriptor is not asked.
Plugin LinkedPlugin(GetPlugInfoFunction getPlugInfo, GetPlugStructFunction getPlugStruct);

}  // namespace qlxdriver

#endif  // QLX_DRIVER_PLUGIN_H
