// What the reading tests share: a reading session over an in-memory document, host planes for a
// started image, a recording reporting function, and the platform's holdings for leak checks.
#ifndef QLX_TESTS_READ_READER_H
#define QLX_TESTS_READ_READER_H

#include <cstdint>
#include <string>
#include <vector>

#include "abi/abi.h"
#include "tests/support/memory_stream.h"

namespace qlxread {

// What the platform holds: heap handles and locks, converted strings, codec images.
struct Holdings {
    int32_t handles;
    int32_t locks;
    int32_t strings;
    int32_t images;

    static Holdings Now();
    bool operator==(const Holdings& other) const;
    std::string Describe() const;
};

struct Reports;

// A reading session over `bytes`. Close (or the destructor) ends it with ClosePlug.
class Reader {
public:
    explicit Reader(std::vector<uint8_t> bytes);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    PlugStruct* session() const { return session_; }
    qlxtest::MemoryStream& stream() { return stream_; }
    const ImageInfo& info() const { return info_; }

    // ReadImageInfo into info().
    int32_t Open();
    int32_t StartPage(PageInfo* page);
    int32_t StartImage(PageInfo* page);
    int32_t ReadRows(int32_t count, uint8_t* const* planes, int32_t rowDistance);
    int32_t EndPage();
    int32_t EnumParams(Reports* reports);
    int32_t EnumProperties(Reports* reports);
    int32_t Error() const;
    // The index of currentLayer in the directory.
    int64_t CurrentIndex() const;
    void Close();

private:
    qlxtest::MemoryStream stream_;
    PlugStruct* session_ = nullptr;
    ImageInfo info_{};
};

// The host's planes for one started image: one per channel of the PageInfo, each `rowBytes` bytes
// a row as the PageInfo asks, filled with 0xEE so that untouched bytes show.
class Planes {
public:
    // `sampleBytes`: 1 at 8 bits per channel, 2 at 16.
    Planes(const PageInfo& page, int32_t sampleBytes);

    int32_t rows() const { return rows_; }
    int32_t rowBytes() const { return rowBytes_; }
    // The addresses of row `row` of every plane.
    std::vector<uint8_t*> Row(int32_t row);
    // A plane's samples, the image's width of them per row, row after row.
    std::vector<uint8_t> Samples(int32_t plane) const;
    uint8_t at(int32_t plane, int32_t x, int32_t y) const {
        return planes_[plane][static_cast<size_t>(y) * rowBytes_ + x];
    }

private:
    int32_t rows_;
    int32_t rowBytes_;
    int32_t sampleRowBytes_;
    std::vector<std::vector<uint8_t>> planes_;
};

// Reads every row of the started image into `planes`, `perCall` rows at a time; false when a call
// failed.
bool ReadAll(Reader& reader, Planes& planes, int32_t perCall);

// Records every value a reporting function is called with. Call n (from 1) answers answer + n, so
// a result shows which call it came from.
struct Reports {
    struct Call {
        int32_t id;
        int32_t size;
        std::vector<uint8_t> value;
    };
    std::vector<Call> calls;
    int32_t answer = 77;

    static int32_t QLX_CDECL Report(int32_t id, int32_t size, const void* value, void* hostWord);
    int32_t Word(size_t call) const;  // the 32-bit value of a call
};

// UTF-16 from UTF-8, for comparing names and texts with what a test wrote.
std::u16string Utf16(const std::string& utf8);
// The zero-terminated UTF-16 at `units`.
std::u16string Units(const uint16_t* units);

}  // namespace qlxread

#endif  // QLX_TESTS_READ_READER_H
