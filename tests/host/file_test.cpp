// The host's file stream records every fault the plug-in might not look at; a replacement file
// leaves its target alone until it is committed.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>

#include "driver/files/file_stream.h"
#include "host/files/file_system.h"
#include "tests/host/host_test_support.h"

namespace {

using qlxdriver::FileStream;

// Lowers this process's file-size limit for a scope: writes past it fail (EFBIG) as on a full
// device, instead of stopping the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, saved_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

TEST(HostFileStream, MovesLikeAStreamAndReadsBackWhatItWrote) {
    qlxhosttest::ScratchFolder folder;
    FILE* file = std::fopen((folder / "s").c_str(), "w+b");
    FileStream stream(file);
    HostStream* s = stream.stream();
    EXPECT_EQ(s->write(s, "abcdef", 6), 6);
    EXPECT_EQ(s->seek(s, 0, kSeekCurrent), 6);
    EXPECT_EQ(s->seek(s, 2, kSeekStart), 2);
    EXPECT_EQ(s->write(s, "XY", 2), 2);
    EXPECT_EQ(s->seek(s, -1, kSeekEnd), 5);
    char tail[4] = {};
    EXPECT_EQ(s->read(s, tail, 4), 1) << "a read past the end gives what there is";
    EXPECT_EQ(tail[0], 'f');
    EXPECT_EQ(stream.shortReadAt, 5);
    EXPECT_EQ(stream.shortReadWanted, 4);
    EXPECT_EQ(stream.shortReadGot, 1);
    EXPECT_EQ(s->seek(s, 0, kSeekStart), 0);
    char all[6] = {};
    EXPECT_EQ(s->read(s, all, 6), 6);
    EXPECT_EQ(std::string(all, 6), "abXYef");
    EXPECT_FALSE(stream.Faulted()) << stream.fault;
    std::fclose(file);
}

TEST(HostFileStream, RecordsSeeksOutsideTheStream) {
    qlxhosttest::ScratchFolder folder;
    FILE* file = std::fopen((folder / "s").c_str(), "w+b");
    const struct {
        int32_t offset;
        int32_t origin;
        const char* fault;
    } cases[] = {
        {-1, kSeekStart, "a seek to byte -1 lies outside the stream"},
        {-5, kSeekCurrent, "a seek to byte -2 lies outside the stream"},
        {0, 7, "a seek with the unknown origin 7"},
    };
    for (const auto& c : cases) {
        FileStream stream(file);
        HostStream* s = stream.stream();
        s->write(s, "abc", 3);
        EXPECT_EQ(s->seek(s, c.offset, c.origin), 3) << "a refused seek stays where it was";
        EXPECT_EQ(stream.fault, c.fault);
        s->seek(s, 0, kSeekStart);
    }
    std::fclose(file);
}

TEST(HostFileStream, RecordsAShortWriteOnAFullDevice) {
    const std::vector<uint8_t> block(3000, 7);
    {
        qlxhosttest::ScratchFolder folder;
        FILE* file = std::fopen((folder / "s").c_str(), "w+b");
        std::setvbuf(file, nullptr, _IONBF, 0);
        FileStream stream(file);
        HostStream* s = stream.stream();
        {
            FileSizeLimit limit(1000);
            EXPECT_EQ(s->write(s, block.data(), 3000), 1000);
        }
        EXPECT_EQ(stream.fault.rfind("a write at byte 0 took 1000 of 3000 bytes: ", 0), 0u) << "have " << stream.fault;
        std::fclose(file);
    }
    FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    std::setvbuf(full, nullptr, _IONBF, 0);
    FileStream stream(full);
    HostStream* s = stream.stream();
    EXPECT_EQ(s->write(s, block.data(), 3000), 0);
    EXPECT_EQ(stream.fault, "a write at byte 0 took 0 of 3000 bytes: No space left on device");
    std::fclose(full);
}

TEST(HostReplacementFile, LeavesTheTargetAloneUntilCommitted) {
    qlxhosttest::ScratchFolder folder;
    const std::string target = folder / "t.qlx";
    qlxhosttest::WriteBytes(target, {'o', 'l', 'd'});
    chmod(target.c_str(), 0640);
    {
        qlxhost::ReplacementFile file;
        std::string error;
        ASSERT_TRUE(file.Create(target, error)) << error;
        std::fputs("new", file.file());
        ASSERT_TRUE(file.Close(error)) << error;
        EXPECT_EQ(qlxhosttest::FileBytes(target), std::vector<uint8_t>({'o', 'l', 'd'}));
    }
    EXPECT_EQ(qlxhosttest::FolderEntries(folder.path()), std::vector<std::string>({"t.qlx"}))
        << "an uncommitted file is removed";
    qlxhost::ReplacementFile file;
    std::string error;
    ASSERT_TRUE(file.Create(target, error)) << error;
    std::fputs("new", file.file());
    ASSERT_TRUE(file.Close(error) && file.Commit(error)) << error;
    EXPECT_EQ(qlxhosttest::FileBytes(target), std::vector<uint8_t>({'n', 'e', 'w'}));
    struct stat info;
    stat(target.c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0640u) << "the new file keeps the old one's mode";
    EXPECT_EQ(qlxhosttest::FolderEntries(folder.path()), std::vector<std::string>({"t.qlx"}));
}

TEST(HostReplacementFile, RefusesTargetsThatAreNoRegularFiles) {
    qlxhosttest::ScratchFolder folder;
    const struct {
        std::string target;
        const char* want;
    } cases[] = {
        {folder.path(), "is a folder"},
        {"/dev/null", "is not a regular file, so it is not replaced"},
        {folder / "missing/t.qlx", "cannot make a file in "},
    };
    for (const auto& c : cases) {
        qlxhost::ReplacementFile file;
        std::string error;
        EXPECT_FALSE(file.Create(c.target, error)) << c.target;
        EXPECT_EQ(error.rfind(c.want, 0), 0u) << c.target << ": have \"" << error << "\", want \"" << c.want << "\"";
    }
}

TEST(HostReplacementFile, AFullDeviceFailsTheCloseAndKeepsTheTarget) {
    qlxhosttest::ScratchFolder folder;
    const std::string target = folder / "t";
    qlxhosttest::WriteBytes(target, {'o', 'l', 'd'});
    std::string error;
    {
        FileSizeLimit limit(100);
        const bool written = qlxhost::ReplaceFileWith(
            target,
            [](FILE* file, std::string&) {
                const std::string data(5000, 'x');
                std::fwrite(data.data(), 1, data.size(), file);
                return true;
            },
            error);
        EXPECT_FALSE(written);
    }
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(qlxhosttest::FileBytes(target), std::vector<uint8_t>({'o', 'l', 'd'}));
    EXPECT_EQ(qlxhosttest::FolderEntries(folder.path()), std::vector<std::string>({"t"}));
}

}  // namespace
