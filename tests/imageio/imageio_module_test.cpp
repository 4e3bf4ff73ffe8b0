// The module as the image library finds it: only its entry points leave it, and its version
// symbol holds the plug-in interface version of the library it runs against, without which the
// library skips the module.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <sstream>

#include "imageio_test_support.h"

namespace qlximageiotest {
namespace {

const std::string kModule = std::string(QLX_IMAGEIO_FOLDER) + "/qlx.imageio.so";

TEST(ImageioModule, ExportsOnlyItsEntryPoints) {
    const RunResult nm = RunProgram({"nm", "-D", "--defined-only", kModule});
    ASSERT_EQ(nm.status, 0) << nm.err;
    std::vector<std::string> names;
    std::istringstream lines(nm.out);
    std::string address, kind, name;
    while (lines >> address >> kind >> name) names.push_back(name);
    std::sort(names.begin(), names.end());
    const std::vector<std::string> want = {"qlx_imageio_library_version", "qlx_imageio_version",
                                           "qlx_input_extensions",        "qlx_input_imageio_create",
                                           "qlx_output_extensions",       "qlx_output_imageio_create"};
    EXPECT_EQ(names, want);
}

TEST(ImageioModule, VersionIsTheLibrarysPluginInterface) {
    void* module = dlopen(kModule.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    const auto* version = static_cast<const int*>(dlsym(module, "qlx_imageio_version"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(*version, OIIO_PLUGIN_VERSION);
    const auto* extensions = static_cast<const char* const*>(dlsym(module, "qlx_input_extensions"));
    ASSERT_NE(extensions, nullptr);
    EXPECT_STREQ(extensions[0], "qlx");
    EXPECT_EQ(extensions[1], nullptr);
    dlclose(module);
    // And the library takes it: "qlx" is among its formats.
    EXPECT_NE(OIIO::get_string_attribute("format_list").find("qlx"), std::string::npos);
}

}  // namespace
}  // namespace qlximageiotest
