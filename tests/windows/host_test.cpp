// A 32-bit Windows host: it loads qlx.dll from beside itself as an editor does, finds the two
// exports by name, and saves and reads back documents through the session table.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "abi/abi.h"
#include "tests/backends/table_host.h"

namespace {

std::string BesideThisProgram(const char* file) {
    char path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string here(path, length);
    return here.substr(0, here.find_last_of("\\/") + 1) + file;
}

// void (*)(void) converts to any function type without a warning.
template <typename Function>
Function Export(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)(void)>(GetProcAddress(module, name)));
}

class WindowsHost : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = LoadLibraryA(BesideThisProgram("qlx.dll").c_str());
        ASSERT_NE(module_, nullptr) << "LoadLibrary failed with error " << GetLastError();
        info_ = Export<GetPlugInfoFunction>(module_, "GetPlugInfo");
        open_ = Export<GetPlugStructFunction>(module_, "GetPlugStruct");
        ASSERT_NE(info_, nullptr) << "no GetPlugInfo export";
        ASSERT_NE(open_, nullptr) << "no GetPlugStruct export";
    }
    void TearDown() override {
        if (module_ != nullptr) {
            EXPECT_NE(FreeLibrary(module_), 0) << "FreeLibrary failed";
        }
    }

    HMODULE module_ = nullptr;
    GetPlugInfoFunction info_ = nullptr;
    GetPlugStructFunction open_ = nullptr;
};

TEST_F(WindowsHost, FindsTheExportsByTheirPlainNames) {
    // Decorated spellings would mean another calling convention or C++ linkage.
    for (const char* decorated : {"_GetPlugInfo", "GetPlugInfo@4", "_GetPlugStruct", "GetPlugStruct@12"}) {
        EXPECT_EQ(GetProcAddress(module_, decorated), nullptr) << "have an export named " << decorated;
    }
    PlugInfo info = {};
    info.structSize = kPlugInfoSize;
    EXPECT_EQ(info_(&info), 1);
    EXPECT_EQ(info.structSize, kPlugInfoSize) << "the descriptor's size word";
    EXPECT_EQ(info.formatId, kQlxFormatId);
}

TEST_F(WindowsHost, SavesAndReadsBackDocumentsThroughTheTable) {
    for (const tablehost::Document& want : tablehost::SampleDocuments()) {
        SCOPED_TRACE(want.name);
        std::vector<uint8_t> bytes;
        ASSERT_EQ(tablehost::Save(open_, want, &bytes), "") << "the save failed";
        tablehost::Document have;
        ASSERT_EQ(tablehost::Load(open_, bytes, &have), "") << "the read failed";
        EXPECT_EQ(tablehost::Compare(have, want), "");
    }
}

}  // namespace
