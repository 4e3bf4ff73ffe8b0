// Where hosts find the plug-in: the places of the search in order, the first file among them,
// and what this process's own search finds and reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/plugin.h"

namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
// A macro rather than a constant, so that it joins neighbouring string literals: "build/bin/"
// PLUGIN becomes one literal, as the table of cases needs.
#define PLUGIN "qlx.dll"
#else
#define PLUGIN "qlx.so"
#endif

// A folder of its own under the system's temporary folder, removed with everything in it.
class TemporaryFolder {
public:
    // The name is fixed, so a folder left behind by a run that died is cleared first and the test
    // starts from an empty one.
    explicit TemporaryFolder(const std::string& name) : path_(fs::temp_directory_path() / name) {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TemporaryFolder() {
        // The overload with an error code reports failure instead of throwing. An exception
        // leaving a destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string At(const std::string& relative) const { return (path_ / relative).string(); }
    void MakeFile(const std::string& relative) const {
        // The parents are made as well, which lets a case turn the plug-in's own name into a
        // folder by asking for a file inside it.
        fs::create_directories(fs::path(At(relative)).parent_path());
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // on return. Its text cannot be loaded, which is enough for cases that only search.
        std::ofstream(At(relative)) << "not a library";
    }

private:
    fs::path path_;
};

// QLX_PLUGIN set (or unset) for one scope.
class PluginVariable {
public:
    explicit PluginVariable(const std::string& value) {
        const char* old = std::getenv("QLX_PLUGIN");
        had_ = old != nullptr;
        // Copied at once, because the pointer from getenv may no longer hold after the variable is
        // changed.
        if (had_) old_ = old;
        Set(value);
    }
    ~PluginVariable() { Set(had_ ? old_ : ""); }

private:
    // An empty value means unset on both systems: _putenv_s removes a variable that is given an
    // empty string.
    static void Set(const std::string& value) {
#if defined(_WIN32)
        _putenv_s("QLX_PLUGIN", value.c_str());
#else
        if (value.empty()) {
            unsetenv("QLX_PLUGIN");
        } else {
            setenv("QLX_PLUGIN", value.c_str(), 1);
        }
#endif
    }
    bool had_ = false;
    std::string old_;
};

struct SearchCase {
    const char* what;
    std::vector<const char*> files;  // made under the temporary folder
    const char* chosen;              // QLX_PLUGIN, relative to the folder; empty when unset
    const char* module;              // the folder of the module that holds the driver
    const char* installed;           // the installation's private folder
    const char* want;                // the place found, relative to the folder; empty for none
};

const SearchCase kSearchCases[] = {
    {"the build tree: beside the program, before an installation",
     {"build/bin/" PLUGIN, "usr/lib/qlx/" PLUGIN}, "", "build/bin", "usr/lib/qlx", "build/bin/" PLUGIN},
    {"an installed bin/qlx: its installation's private folder, wherever the tree was unpacked",
     {"unpacked/usr/bin/qlx", "unpacked/usr/lib/qlx/" PLUGIN, "usr/lib/qlx/" PLUGIN}, "", "unpacked/usr/bin",
     "usr/lib/qlx",
     "unpacked/usr/lib/qlx/" PLUGIN},
    {"a bridge with the plug-in in its own folder",
     {"gimp/plug-ins/qlx/" PLUGIN, "usr/lib/qlx/" PLUGIN}, "", "gimp/plug-ins/qlx", "usr/lib/qlx",
     "gimp/plug-ins/qlx/" PLUGIN},
    {"a module far from the plug-in: the compiled-in private folder",
     {"usr/lib/qlx/" PLUGIN}, "", "python/dist-packages/qlx", "usr/lib/qlx", "usr/lib/qlx/" PLUGIN},
    {"QLX_PLUGIN wins over every other place",
     {"mine/other.so", "build/bin/" PLUGIN}, "mine/other.so", "build/bin", "usr/lib/qlx", "mine/other.so"},
    {"QLX_PLUGIN naming no file never falls back to another plug-in",
     {"build/bin/" PLUGIN}, "mine/missing.so", "build/bin", "usr/lib/qlx", ""},
    {"a folder of the plug-in's name is no plug-in",
     {"build/bin/" PLUGIN "/inside", "usr/lib/qlx/" PLUGIN}, "", "build/bin", "usr/lib/qlx", "usr/lib/qlx/" PLUGIN},
    {"nothing anywhere", {}, "", "build/bin", "usr/lib/qlx", ""},
};

TEST(PluginSearch, FindsTheFirstPlaceThatHoldsThePlugin) {
    for (const SearchCase& c : kSearchCases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case and removed at the end of the pass, so the files of one case
        // cannot satisfy the next.
        TemporaryFolder folder("qlx-plugin-search");
        for (const char* file : c.files) folder.MakeFile(file);
        qlxdriver::PluginSearch search;
        // An unset choice has to stay empty. At("") would give the temporary folder itself, and
        // the case would then run with a chosen path.
        if (*c.chosen != 0) search.chosen = folder.At(c.chosen);
        search.moduleFolder = folder.At(c.module);
        search.installedFolder = folder.At(c.installed);
        const std::string have = qlxdriver::FirstPlugin(qlxdriver::PluginPlaces(search));
        if (*c.want == 0) {
            EXPECT_EQ(have, "") << "have " << have << ", want no plug-in";
            continue;
        }
        // Compared as files: the search spells a folder its own way ("bin/../lib").
        const std::string want = folder.At(c.want);
        // This stops the test, since fs::equivalent below needs two files that exist.
        ASSERT_FALSE(have.empty()) << "have no plug-in, want " << want;
        EXPECT_TRUE(fs::equivalent(have, want)) << "have " << have << ", want " << want;
    }
}

TEST(PluginSearch, ThisProgramFindsThePluginBuiltBesideIt) {
    // A QLX_PLUGIN from the caller's environment would decide the search, so it is cleared here
    // and put back at the end.
    PluginVariable unset("");
    const qlxdriver::PluginSearch search = qlxdriver::ThisPluginSearch();
    EXPECT_EQ(search.chosen, "");
    const std::string have = qlxdriver::DefaultPluginPath();
    ASSERT_FALSE(have.empty()) << "no plug-in found beside " << search.moduleFolder;
    // Compared as text, unlike the cases above: the module's folder is expected to be used as it
    // is spelled, with only the file name added.
    EXPECT_EQ(have, search.moduleFolder + "/" PLUGIN);
    qlxdriver::Plugin plugin;
    std::string error;
    EXPECT_TRUE(qlxdriver::LoadPlugin(have, plugin, error)) << error;
    qlxdriver::UnloadPlugin(plugin);
}

TEST(PluginSearch, NoPluginFoundNamesEveryPlaceTried) {
    TemporaryFolder folder("qlx-plugin-missing");
    const std::string missing = folder.At("missing.so");
    PluginVariable chosen(missing);
    EXPECT_EQ(qlxdriver::DefaultPluginPath(), "");
    qlxdriver::Plugin plugin;
    std::string error;
    ASSERT_FALSE(qlxdriver::LoadPlugin(qlxdriver::DefaultPluginPath(), plugin, error));
    // The whole message is compared: with QLX_PLUGIN set, its path is the one place tried, so no
    // other may be named.
    EXPECT_EQ(error, "no plug-in found; looked for " + missing);

    // Declared after the other variable and so destroyed before it: this one puts the missing path
    // back, then the first restores what the caller had.
    PluginVariable unset("");
    qlxdriver::PluginSearch search = qlxdriver::ThisPluginSearch();
    // The empty path is passed by hand, because the default search could now find the plug-in
    // built beside the program. Only the message matters here.
    ASSERT_FALSE(qlxdriver::LoadPlugin("", plugin, error));
    for (const std::string& place : qlxdriver::PluginPlaces(search)) {
        EXPECT_NE(error.find(place), std::string::npos) << "have \"" << error << "\", want it to name " << place;
    }
    // Checked apart from the loop, so that the test also fails if the list of places itself leaves
    // out the installation's folder.
    EXPECT_NE(error.find(search.installedFolder), std::string::npos) << error;
}

}  // namespace
