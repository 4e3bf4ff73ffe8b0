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
        // Ignored before the limit drops, because the default action of SIGXFSZ ends the process.
        // Once it is ignored, a write at the limit returns EFBIG instead.
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. An unprivileged process cannot raise a hard limit again,
        // so the destructor could not undo a change to that.
        const rlimit limit{bytes, saved_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the constructor in reverse, limit first, so that the low limit is never in force with
    // the signal's old action back in place.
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
    // The stream holds six bytes, so one before the end is byte 5. The read of 4 that follows
    // finds only the "f".
    EXPECT_EQ(s->seek(s, -1, kSeekEnd), 5);
    char tail[4] = {};
    EXPECT_EQ(s->read(s, tail, 4), 1) << "a read past the end gives what there is";
    EXPECT_EQ(tail[0], 'f');
    // A short read is kept in fields of its own, with place, wanted and received counts. It does
    // not count as a fault, as the Faulted() check at the end shows.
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
    // Each case starts at byte 3, after "abc" is written. From there -5 leads to byte -2, while -1
    // from the start is byte -1 wherever the stream stands.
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
        // A new stream object for each case begins without a recorded fault, though all of them
        // share one FILE.
        FileStream stream(file);
        HostStream* s = stream.stream();
        s->write(s, "abc", 3);
        EXPECT_EQ(s->seek(s, c.offset, c.origin), 3) << "a refused seek stays where it was";
        EXPECT_EQ(stream.fault, c.fault);
        // Puts the shared file back at byte 0, so that the next case's write ends at byte 3 again.
        s->seek(s, 0, kSeekStart);
    }
    std::fclose(file);
}

TEST(HostFileStream, RecordsAShortWriteOnAFullDevice) {
    const std::vector<uint8_t> block(3000, 7);
    {
        qlxhosttest::ScratchFolder folder;
        FILE* file = std::fopen((folder / "s").c_str(), "w+b");
        // Without a buffer the bytes reach the system during the write itself. With one, the
        // failure could stay hidden until a later flush, after the stream had reported success.
        std::setvbuf(file, nullptr, _IONBF, 0);
        FileStream stream(file);
        HostStream* s = stream.stream();
        {
            // Held only around the write, so that nothing else the test writes runs into the
            // limit. The system takes the first 1000 bytes and refuses the rest.
            FileSizeLimit limit(1000);
            EXPECT_EQ(s->write(s, block.data(), 3000), 1000);
        }
        // Compares just the beginning, since the system's own error text follows the colon.
        EXPECT_EQ(stream.fault.rfind("a write at byte 0 took 1000 of 3000 bytes: ", 0), 0u) << "have " << stream.fault;
        std::fclose(file);
    }
    // On Linux each write to this device fails with ENOSPC, which gives the case where not even
    // one byte is taken.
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
        // Close finishes the new contents but does not put them in place. The target must still
        // read "old" here, and leaving the scope without a Commit must remove the temporary file.
        ASSERT_TRUE(file.Close(error)) << error;
        EXPECT_EQ(qlxhosttest::FileBytes(target), std::vector<uint8_t>({'o', 'l', 'd'}));
    }
    EXPECT_EQ(qlxhosttest::FolderEntries(folder.path()), std::vector<std::string>({"t.qlx"}))
        << "an uncommitted file is removed";
    qlxhost::ReplacementFile file;
    std::string error;
    ASSERT_TRUE(file.Create(target, error)) << error;
    std::fputs("new", file.file());
    // Commit runs only if Close succeeded, so contents that were not fully written never replace
    // the target.
    ASSERT_TRUE(file.Close(error) && file.Commit(error)) << error;
    EXPECT_EQ(qlxhosttest::FileBytes(target), std::vector<uint8_t>({'n', 'e', 'w'}));
    struct stat info;
    stat(target.c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0640u) << "the new file keeps the old one's mode";
    EXPECT_EQ(qlxhosttest::FolderEntries(folder.path()), std::vector<std::string>({"t.qlx"}));
}

// Each target is refused in Create, before anything is written. The wanted texts are beginnings
// only, because the message for a missing folder goes on with details that vary.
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
                // The callback ignores what fwrite returns and reports success, so the failure has
                // to be noticed when the file is closed. The target must then keep its old bytes,
                // and no temporary file may remain.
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

namespace {

// Uses lstat, so for a symbolic link it gives the mode of the link and not of what it points to.
// The link test relies on that. A path that cannot be examined gives 0.
mode_t ModeOf(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

mode_t UsualMode() {
    // The mask can only be read by setting it, so it is set to 0 and put back at once. It belongs
    // to the whole process: a file made by another thread in between would miss it. A mask of 022
    // gives 0666 & ~022 = 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Runs the whole cycle of create, write, close and commit, and stops at the first step that fails,
// with the reason in `error`. An uncommitted file is removed as the local object goes out of
// scope.
bool Replace(const std::string& target, std::string& error,
             qlxhost::ReplacementFile::Links links = qlxhost::ReplacementFile::Links::Follow) {
    qlxhost::ReplacementFile file;
    if (!file.Create(target, error, links)) return false;
    std::fputs("new", file.file());
    return file.Close(error) && file.Commit(error);
}

}  // namespace

TEST(HostReplacementFile, GetsTheUsualModeOrTheReplacedOnesWithoutSetIdOrStickyBits) {
    qlxhosttest::ScratchFolder folder;
    const struct {
        mode_t old;  // 0: no file before
        mode_t want;
    } cases[] = {
        {0, UsualMode()}, {0644, 0644}, {0600, 0600}, {04755, 0755}, {02750, 0750}, {01777, 0777}, {07777, 0777},
    };
    for (const auto& c : cases) {
        // The mode appears in decimal in a failure message: 0644 reads 420 and 04755 reads 2541.
        SCOPED_TRACE(std::to_string(c.old));
        const std::string target = folder / "t.png";
        // Clears away the file of the case before, whose mode would otherwise be taken over. In
        // the first case there is nothing to remove, and the failing call does no harm.
        unlink(target.c_str());
        if (c.old != 0) {
            qlxhosttest::WriteBytes(target, {'o'});
            // Set explicitly after the file is made, because the umask would take bits out of a
            // mode given at creation.
            ASSERT_EQ(chmod(target.c_str(), c.old), 0);
        }
        std::string error;
        ASSERT_TRUE(Replace(target, error)) << error;
        EXPECT_EQ(ModeOf(target) & 07777, c.want);
    }
}

TEST(HostReplacementFile, WritesThroughALinkAndRefusesOneToAFolderOrASpecialFile) {
    qlxhosttest::ScratchFolder folder;
    mkdir((folder / "sub").c_str(), 0755);
    qlxhosttest::WriteBytes(folder / "sub/real.png", {'o', 'l', 'd'});
    chmod((folder / "sub/real.png").c_str(), 04755);
    // A relative link target counts from the folder that holds the link, not from the working
    // folder. The chain passes through link.png to the real file, the loop points to itself, and
    // the dangling link names a file that does not exist yet in a folder that does.
    ASSERT_EQ(symlink("sub/real.png", (folder / "link.png").c_str()), 0);
    ASSERT_EQ(symlink("link.png", (folder / "chain.png").c_str()), 0);
    ASSERT_EQ(symlink("sub", (folder / "folder.png").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", (folder / "device.png").c_str()), 0);
    ASSERT_EQ(symlink("loop.png", (folder / "loop.png").c_str()), 0);
    ASSERT_EQ(symlink("sub/new.png", (folder / "dangling.png").c_str()), 0);

    std::string error;
    for (const char* through : {"link.png", "chain.png"}) {
        ASSERT_TRUE(Replace(folder / through, error)) << through << ": " << error;
        // Renaming the new file over the path as given would turn the link into a regular file.
        // The link has to be resolved first and its final target replaced.
        EXPECT_TRUE(S_ISLNK(ModeOf(folder / through))) << through << " stays a link";
        EXPECT_EQ(qlxhosttest::FileBytes(folder / "sub/real.png"), std::vector<uint8_t>({'n', 'e', 'w'}));
        EXPECT_EQ(ModeOf(folder / "sub/real.png") & 07777, 0755u) << "no set-user-ID bit";
    }
    // A link to nothing is no error: the file is created where the link points.
    ASSERT_TRUE(Replace(folder / "dangling.png", error)) << error;
    EXPECT_EQ(qlxhosttest::FileBytes(folder / "sub/new.png"), std::vector<uint8_t>({'n', 'e', 'w'}));

    const struct {
        const char* target;
        qlxhost::ReplacementFile::Links links;
        const char* want;
    } refused[] = {
        {"folder.png", qlxhost::ReplacementFile::Links::Follow, "is a link to a folder"},
        {"device.png", qlxhost::ReplacementFile::Links::Follow, "is a link to something other than a regular file"},
        {"loop.png", qlxhost::ReplacementFile::Links::Follow, "is a chain of too many symbolic links"},
        {"link.png", qlxhost::ReplacementFile::Links::Refuse, "is a symbolic link, so it is not written"},
    };
    // Taken after the successful replacements, so sub/new.png is included. Both folders are
    // compared, as a stray temporary file could lie beside the link or beside its target.
    const std::vector<std::string> before = qlxhosttest::FolderEntries(folder.path());
    const std::vector<std::string> inside = qlxhosttest::FolderEntries(folder / "sub");
    for (const auto& c : refused) {
        // link.png, written through above, is refused here only because of Links::Refuse. The
        // other three fail even when links are followed.
        EXPECT_FALSE(Replace(folder / c.target, error, c.links)) << c.target;
        EXPECT_EQ(error.rfind(c.want, 0), 0u) << c.target << ": " << error;
    }
    EXPECT_EQ(qlxhosttest::FolderEntries(folder.path()), before) << "nothing written";
    EXPECT_EQ(qlxhosttest::FolderEntries(folder / "sub"), inside) << "nothing written";
}

TEST(HostReplacementFile, ItsTemporaryFileIsRecognisableBesideItsTarget) {
    qlxhosttest::ScratchFolder folder;
    qlxhost::ReplacementFile file;
    std::string error;
    ASSERT_TRUE(file.Create(folder / "doc.qlx", error)) << error;
    const std::vector<std::string> entries = qlxhosttest::FolderEntries(folder.path());
    ASSERT_EQ(entries.size(), 1u);
    // The name is a dot, the target's name and the mark, in the target's own folder. What follows
    // the mark is left open. Being in the same folder keeps it on the same file system, which a
    // rename needs.
    EXPECT_EQ(entries[0].rfind(std::string(".doc.qlx") + qlxhost::kTemporaryMark, 0), 0u) << entries[0];
}
