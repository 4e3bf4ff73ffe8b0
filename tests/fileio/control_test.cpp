// The test control the plug-in's tests use to make the codec fail on purpose.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/fileio/zelFileIO.h"
#include "platform/fileio/zelFileIOControl.h"
#include "tests/fileio/test_support.h"

namespace fiotest {
namespace {

// Arms the codec's test hooks and checks that each one changes just the calls it was set for. The
// fixture encodes a small lossless image once per test, and the tests read that file back or write
// the image again through in-memory streams. The armed failures, the short row counts and the
// number of open images are state shared by the whole process, so the hooks are reset before and
// after each test. Within a test, a handle must be opened or created, then started, before rows
// move through it.
class FileIoControl : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before the encoding below, which runs through the same codec: a failure left armed
        // by an earlier test would otherwise spoil png_.
        zelIOTestReset();
        image_ = SmoothImage(8, 12, 3);
        png_ = EncodeWith(kCodecFormatLossless, image_).file;
    }
    void TearDown() override {
        zelIOTestReset();
        // Catches a test that leaves a handle open, which would also upset the exact counts in
        // OpenImagesCountsLiveHandles.
        EXPECT_EQ(zelIOTestOpenImages(), 0);
    }

    // An image open for reading and started.
    ZelIOImage* OpenStarted(qlxtest::MemoryStream& file) {
        ImageInfo info = {};
        PageInfo page = {};
        ZelIOImage* handle = zelIOOpenImage(0, file.stream(), &info, kCodecFormatLossless, 0);
        // A handle that opens but does not start is closed here, so the caller gets either a
        // started image or null and has nothing to clean up after a null.
        if (handle != nullptr && zelIOStartReadImage(handle, &page) != 0) {
            zelIOCloseImage(handle);
            return nullptr;
        }
        return handle;
    }
    ZelIOImage* CreateStarted(qlxtest::MemoryStream& file) {
        EncodeParams params = qlxtest::CodecParams(kCodecFormatLossless, 3, 8, 12, nullptr);
        ZelIOImage* handle = zelIOCreateImage(0, file.stream(), &params, nullptr, 0);
        if (handle != nullptr && zelIOStartWriteImage(handle) != 0) {
            zelIOCloseImage(handle);
            return nullptr;
        }
        return handle;
    }

    Image image_;
    std::vector<uint8_t> png_;
};

TEST_F(FileIoControl, EachArmedFailureFiresOnceOnTheNamedCall) {
    qlxtest::MemoryStream readFile(png_);
    qlxtest::MemoryStream writeFile;
    // Each handle is declared after its stream and so is destroyed before it, even when an
    // assertion leaves the test early.
    ImageHandle readerHandle(OpenStarted(readFile));
    ImageHandle writerHandle(CreateStarted(writeFile));
    ASSERT_TRUE(readerHandle != nullptr && writerHandle != nullptr);
    ZelIOImage* reader = readerHandle.get();
    ZelIOImage* writer = writerHandle.get();
    // One row of the image is 8 pixels of 3 bytes, hence 24 here and as the stride below.
    std::vector<uint8_t> row(24);
    uint8_t* planes[1] = {row.data()};
    uint8_t* source[1] = {const_cast<uint8_t*>(image_.row(0))};

    // One call of each kind; true when it succeeded.
    struct Kind {
        ZelIOTestCall call;
        const char* name;
        std::function<bool()> attempt;
    };
    // The order matters for the shared reader and writer: the repeated starts on the reader come
    // before any of its rows are read. Attempts that open or create an image close it themselves,
    // and after an injected failure they pass null to close.
    const Kind kinds[] = {
        {kZelIOTestOpen, "open",
         [&] {
             qlxtest::MemoryStream file(png_);
             ImageInfo info = {};
             ZelIOImage* h = zelIOOpenImage(0, file.stream(), &info, kCodecFormatLossless, 0);
             zelIOCloseImage(h);
             return h != nullptr;
         }},
        {kZelIOTestStartRead, "start read",
         [&] {
             PageInfo page = {};
             return zelIOStartReadImage(reader, &page) == 0;
         }},
        {kZelIOTestCreate, "create",
         [&] {
             qlxtest::MemoryStream file;
             EncodeParams params = qlxtest::CodecParams(kCodecFormatLossless, 3, 8, 12, nullptr);
             ZelIOImage* h = zelIOCreateImage(0, file.stream(), &params, nullptr, 0);
             zelIOCloseImage(h);
             return h != nullptr;
         }},
        {kZelIOTestStartWrite, "start write",
         [&] {
             qlxtest::MemoryStream file;
             EncodeParams params = qlxtest::CodecParams(kCodecFormatLossless, 3, 8, 12, nullptr);
             ZelIOImage* h = zelIOCreateImage(0, file.stream(), &params, nullptr, 0);
             bool ok = zelIOStartWriteImage(h) == 0;
             zelIOCloseImage(h);
             return ok;
         }},
        {kZelIOTestReadRows, "read rows", [&] { return zelIOReadRows(reader, 1, planes, 24) == 1; }},
        {kZelIOTestWriteRows, "write rows", [&] { return zelIOWriteRows(writer, 1, source, 24) == 1; }},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        // The count is 1-based, so 2 lets one call through and fails the next. Four attempts then
        // give true, false, true, true, and the failure is used up before the next kind is armed.
        zelIOTestFailCall(k.call, 2);
        bool results[4];
        for (bool& r : results) r = k.attempt();
        EXPECT_TRUE(results[0]) << "the first call failed; want the second";
        EXPECT_FALSE(results[1]) << "the second call succeeded; want it to fail";
        EXPECT_TRUE(results[2] && results[3]) << "a later call failed; want the failure once";
    }
    // The failed rows calls moved nothing and left the images usable.
    std::vector<uint8_t> rest(24 * 12);
    uint8_t* restPlanes[1] = {rest.data()};
    // Three of the four row attempts succeeded, so 9 of the 12 rows remain. Asking for 12 also
    // shows that a request is cut to what is left; a failed call that had consumed a row would
    // give 8.
    EXPECT_EQ(zelIOReadRows(reader, 12, restPlanes, 24), 12 - 3);
    // A stride of 0 makes every row come from the same source row, so the one-row pointer serves
    // for all 9 remaining rows.
    EXPECT_EQ(zelIOWriteRows(writer, 12, source, 0), 12 - 3);
    readerHandle.reset();
    // Released first so that the result of close can be checked and the wrapper does not close the
    // image a second time.
    EXPECT_EQ(zelIOCloseImage(writerHandle.release()), 0);
}

TEST_F(FileIoControl, ShortRowsTakeRowsOffOneCallOnly) {
    // Reading: the rows still arrive in order, none lost.
    qlxtest::MemoryStream readFile(png_);
    ImageHandle readerHandle(OpenStarted(readFile));
    ASSERT_NE(readerHandle, nullptr);
    ZelIOImage* reader = readerHandle.get();
    std::vector<uint8_t> pixels(image_.pixels.size());
    uint8_t* planes[1] = {pixels.data()};
    // Takes 3 rows off the next read: 5 asked, 2 delivered. The caller must move its pointer by
    // the rows returned, not the rows asked for, so the next read lands at row 2 and fills rows 2
    // to 6.
    zelIOTestShortRows(kZelIOTestReadRows, 3);
    EXPECT_EQ(zelIOReadRows(reader, 5, planes, 24), 2);
    planes[0] = pixels.data() + 2 * 24;
    EXPECT_EQ(zelIOReadRows(reader, 5, planes, 24), 5);
    planes[0] = pixels.data() + 7 * 24;
    // A cut larger than the request gives 0 rows, not a negative count, and consumes nothing: the
    // same pointer then receives rows 7 to 11, which completes the 12.
    zelIOTestShortRows(kZelIOTestReadRows, 100);
    EXPECT_EQ(zelIOReadRows(reader, 5, planes, 24), 0) << "never below 0";
    EXPECT_EQ(zelIOReadRows(reader, 5, planes, 24), 5);
    readerHandle.reset();
    EXPECT_TRUE(pixels == image_.pixels);

    // Writing: the file holds every row once.
    qlxtest::MemoryStream writeFile;
    ImageHandle writerHandle(CreateStarted(writeFile));
    ASSERT_NE(writerHandle, nullptr);
    ZelIOImage* writer = writerHandle.get();
    // Of 6 rows offered 2 are taken, so the source moves on to row 2 and the other 10 complete the
    // image. A row lost or written twice would show in the decoded pixels.
    zelIOTestShortRows(kZelIOTestWriteRows, 4);
    uint8_t* source[1] = {const_cast<uint8_t*>(image_.row(0))};
    EXPECT_EQ(zelIOWriteRows(writer, 6, source, 24), 2);
    source[0] = const_cast<uint8_t*>(image_.row(2));
    EXPECT_EQ(zelIOWriteRows(writer, 10, source, 24), 10);
    EXPECT_EQ(zelIOCloseImage(writerHandle.release()), 0);
    Decoded decoded = DecodeImage(kCodecFormatLossless, writeFile.data);
    EXPECT_TRUE(decoded.image.pixels == image_.pixels);
}

TEST_F(FileIoControl, ResetDisarmsEverything) {
    // Walks the enum by value, so it relies on the calls being contiguous from open to write rows.
    // With a count of 1, the very next call of each kind would fail if the reset missed it.
    for (int call = kZelIOTestOpen; call <= kZelIOTestWriteRows; ++call) zelIOTestFailCall(ZelIOTestCall(call), 1);
    zelIOTestShortRows(kZelIOTestReadRows, 2);
    zelIOTestShortRows(kZelIOTestWriteRows, 2);
    zelIOTestReset();
    Decoded decoded = DecodeImage(kCodecFormatLossless, png_, 12);
    EXPECT_EQ(decoded.rows, 12);
    EXPECT_TRUE(EncodeWith(kCodecFormatLossless, image_).ok);
}

TEST_F(FileIoControl, OpenImagesCountsLiveHandles) {
    qlxtest::MemoryStream readFile(png_);
    qlxtest::MemoryStream writeFile;
    ImageInfo info = {};
    EncodeParams params = qlxtest::CodecParams(kCodecFormatLossless, 3, 8, 12, nullptr);
    ZelIOImage* a = zelIOOpenImage(0, readFile.stream(), &info, kCodecFormatLossless, 0);
    // The count goes up at open or create; neither image is ever started in this test.
    EXPECT_EQ(zelIOTestOpenImages(), 1);
    ZelIOImage* b = zelIOCreateImage(0, writeFile.stream(), &params, nullptr, 0);
    EXPECT_EQ(zelIOTestOpenImages(), 2);
    zelIOTestFailCall(kZelIOTestOpen, 1);
    EXPECT_EQ(zelIOOpenImage(0, readFile.stream(), &info, kCodecFormatLossless, 0), nullptr);
    EXPECT_EQ(zelIOTestOpenImages(), 2) << "a failed open counted";
    // Closing null must leave the count alone: if it were lowered here, the check after closing
    // the first image would see 0 instead of 1.
    zelIOCloseImage(nullptr);
    zelIOCloseImage(a);
    EXPECT_EQ(zelIOTestOpenImages(), 1);
    zelIOCloseImage(b);
    EXPECT_EQ(zelIOTestOpenImages(), 0);
}

}  // namespace
}  // namespace fiotest
