/*
 * Finds the plug-in library, loads it and hands out its two entry points in a Plugin. The search
 * goes from ThisPluginSearch, which gathers the environment variable and folders, through
 * PluginPlaces, which orders the candidates, to FirstPlugin, which picks one; LoadPlugin opens the
 * path it is given and checks it. The small platform functions at the top hide the differences
 * between Windows and the dlopen systems. A loaded Plugin keeps its library open until
 * UnloadPlugin, and its function pointers must not be called after that.
 */
#include "driver/plugin.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#endif

namespace qlxdriver {

namespace {

#if defined(_WIN32)
const char* const kSeparators = "\\/";

void* OpenLibrary(const std::string& path) { return reinterpret_cast<void*>(LoadLibraryA(path.c_str())); }
void* FindSymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void CloseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }
std::string LoadError() { return "error " + std::to_string(GetLastError()); }

std::string ThisModulePath() {
    HMODULE module = nullptr;
    // The address of a function in this module identifies the module, whether program or DLL. The
    // reference count is left unchanged, so there is no handle to free afterwards.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&DefaultPluginPath), &module)) {
        return "";
    }
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(module, path, sizeof path);
    // A path that does not fit is cut and reported with the full buffer size, so n equal to sizeof
    // path counts as a failure.
    return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}
#else
const char* const kSeparators = "/";

// RTLD_NOW makes unresolved functions fail here, where the error can be reported, rather than at a
// later call. RTLD_LOCAL keeps the plug-in's symbols from resolving those of libraries loaded
// later.
void* OpenLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void* FindSymbol(void* library, const char* name) { return dlsym(library, name); }
void CloseLibrary(void* library) { dlclose(library); }
std::string LoadError() {
    // dlerror returns null when no error is pending, and a std::string must not be built from
    // null.
    const char* why = dlerror();
    return why != nullptr ? why : "unknown error";
}

// The module that holds this driver: a shared library when the driver is linked into one (its
// link map names its file), else the program itself, whose link map has no name and whose file
// the kernel knows.
std::string ThisModulePath() {
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&DefaultPluginPath), &info, reinterpret_cast<void**>(&map),
                RTLD_DL_LINKMAP) != 0 &&
        map != nullptr && map->l_name != nullptr && map->l_name[0] != 0) {
        return map->l_name;
    }
    char self[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
}
#endif

#if defined(_WIN32)
const char* const kPluginFileName = "qlx.dll";
#else
const char* const kPluginFileName = "qlx.so";
#endif

}  // namespace

std::vector<std::string> PluginPlaces(const PluginSearch& search) {
    if (!search.chosen.empty()) return {search.chosen};
    return {search.moduleFolder + "/" + kPluginFileName,
            search.moduleFolder + "/../" QLX_PRIVATE_FOLDER "/" + kPluginFileName,
            search.installedFolder + "/" + kPluginFileName};
}

std::string FirstPlugin(const std::vector<std::string>& places) {
    for (const std::string& place : places) {
        std::error_code error;
        // The error_code overload does not throw: a place that is missing or cannot be examined
        // counts as no file, and the next one is tried. A link to a regular file is accepted.
        if (std::filesystem::is_regular_file(place, error)) return place;
    }
    return "";
}

PluginSearch ThisPluginSearch() {
    PluginSearch search;
    // A variable that is set but empty acts as if unset, because PluginPlaces tests only for an
    // empty `chosen`.
    if (const char* chosen = std::getenv("QLX_PLUGIN"); chosen != nullptr) search.chosen = chosen;
    const std::string module = ThisModulePath();
    const size_t slash = module.find_last_of(kSeparators);
    // "/usr/bin/qlx" gives "/usr/bin"; a module path that is unknown or has no separator gives the
    // current folder.
    search.moduleFolder = slash == std::string::npos ? "." : module.substr(0, slash);
    search.installedFolder = QLX_INSTALL_PREFIX "/" QLX_PRIVATE_FOLDER;
    return search;
}

std::string DefaultPluginPath() { return FirstPlugin(PluginPlaces(ThisPluginSearch())); }

bool LoadPlugin(const std::string& path, Plugin& plugin, std::string& error) {
    if (path.empty()) {
        error = "no plug-in found; looked for";
        const char* separator = " ";
        // The search is run again only to name its places, joined as "looked for A, B, C".
        for (const std::string& place : PluginPlaces(ThisPluginSearch())) {
            error += separator + place;
            separator = ", ";
        }
        return false;
    }
    void* library = OpenLibrary(path);
    if (library == nullptr) {
        error = "cannot load the plug-in " + path + ": " + LoadError();
        return false;
    }
    auto info = reinterpret_cast<GetPlugInfoFunction>(FindSymbol(library, "GetPlugInfo"));
    auto open = reinterpret_cast<GetPlugStructFunction>(FindSymbol(library, "GetPlugStruct"));
    if (info == nullptr || open == nullptr) {
        error = path + " is not a plug-in: GetPlugInfo or GetPlugStruct is missing";
        CloseLibrary(library);
        return false;
    }
    // The size is filled in before the call, so that the plug-in can read it; the other fields
    // start at zero.
    PlugInfo descriptor{};
    descriptor.structSize = sizeof descriptor;
    info(&descriptor);
    if (descriptor.formatId != kQlxFormatId) {
        error = path + " serves format " + std::to_string(descriptor.formatId) + ", not QLX (" +
                std::to_string(kQlxFormatId) + ")";
        CloseLibrary(library);
        return false;
    }
    // `plugin` is written only after every check has passed; the failures above close the library
    // and leave it as it was.
    plugin.library = library;
    plugin.getPlugInfo = info;
    plugin.getPlugStruct = open;
    return true;
}

void UnloadPlugin(Plugin& plugin) {
    if (plugin.library != nullptr) CloseLibrary(plugin.library);
    // Clearing the whole struct drops pointers into the closed library and makes a second call
    // harmless. A linked plug-in has no library and is just cleared.
    plugin = Plugin{};
}

Plugin LinkedPlugin(GetPlugInfoFunction getPlugInfo, GetPlugStructFunction getPlugStruct) {
    Plugin plugin;
    plugin.getPlugInfo = getPlugInfo;
    plugin.getPlugStruct = getPlugStruct;
    return plugin;
}

}  // namespace qlxdriver
