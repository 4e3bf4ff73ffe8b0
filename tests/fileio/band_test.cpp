// The codec's own PNGs: bands of rows coded apart on worker threads, with a band index that the
// reader trusts only as far as the data bears it out. Whatever a file claims, the library reads
// from it what it reads with the band coder switched off (libpng alone), or, for data that ends
// early, a part of that.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fileio/zelFileIO.h"
#include "platform/fileio/zelFileIOControl.h"
#include "tests/fileio/test_support.h"

namespace fiotest {
namespace {

// The band coder's settings for one scope; the defaults come back at its end.
struct BandSettings {
    // The settings belong to the process, not to one image, so they have to be in place before an
    // image is created or opened. Zero stands for the library's own choice.
    BandSettings(int32_t threads, int32_t bandRows) {
        zelIOTestSetThreads(threads);
        zelIOTestSetBandRows(bandRows);
    }
    // Also switches the baseline off, so a test that stops halfway at an ASSERT leaves no setting
    // behind for the next one.
    ~BandSettings() {
        zelIOTestSetThreads(0);
        zelIOTestSetBandRows(0);
        zelIOTestUseBaseline(0);
        zelIOTestReset();
    }
};

// ---- PNG chunks

struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
};

// The bytes are widened before the shift: a byte of 0x80 or more, promoted to a signed int, would
// not fit after moving up 24 bits. The bytes 00 00 01 2C give 300.
uint32_t Big32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void PutBig32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

void PutBig64(std::vector<uint8_t>& out, uint64_t v) {
    PutBig32(out, uint32_t(v >> 32));
    PutBig32(out, uint32_t(v));
}

// The chunks of a well-formed file, CRCs unchecked.
std::vector<Chunk> ChunksOf(const std::vector<uint8_t>& file) {
    std::vector<Chunk> chunks;
    // Starts behind the 8 signature bytes. The 12 are a chunk's fixed parts: length, type and CRC,
    // 4 bytes each. The length field is taken at its word, so this is for files the encoder has
    // just written, not for damaged ones.
    for (size_t at = 8; at + 12 <= file.size();) {
        uint32_t length = Big32(&file[at]);
        chunks.push_back({std::string(file.begin() + at + 4, file.begin() + at + 8),
                          std::vector<uint8_t>(file.begin() + at + 8, file.begin() + at + 8 + length)});
        // An IHDR with its 13 data bytes at offset 8 leads to the next chunk at 8 + 12 + 13 = 33.
        at += 12 + length;
    }
    return chunks;
}

// The inverse of ChunksOf. Lengths and CRCs are worked out anew, so a chunk that a test has
// altered still looks intact from outside, and the reader has to find the fault in its content.
std::vector<uint8_t> FileOf(const std::vector<Chunk>& chunks) {
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const Chunk& c : chunks) {
        PutBig32(file, uint32_t(c.data.size()));
        // A PNG chunk's CRC covers the type and the data but not the length, so those two are
        // joined before it is taken.
        std::vector<uint8_t> typed(c.type.begin(), c.type.end());
        typed.insert(typed.end(), c.data.begin(), c.data.end());
        file.insert(file.end(), typed.begin(), typed.end());
        PutBig32(file, uint32_t(crc32(0, typed.data(), uInt(typed.size()))));
    }
    return file;
}

std::vector<std::string> TypesOf(const std::vector<Chunk>& chunks) {
    std::vector<std::string> types;
    for (const Chunk& c : chunks) types.push_back(c.type);
    return types;
}

// The band index: band rows, band count, where each band's segment ends in the zlib stream.
struct BandIndex {
    uint32_t version = 1;
    uint32_t bandRows = 0;
    uint32_t bands = 0;
    // Offsets count from the start of the zlib stream, its 2-byte header included. The first
    // segment therefore begins at 2, and the last ends 4 bytes before the stream does, ahead of
    // the Adler-32.
    std::vector<uint64_t> ends;
};

// Three 4-byte numbers, then 8 bytes for each end, so 8 bands take 12 + 64 = 76 bytes. The data
// must hold at least the first 12. The ends are counted by the length of the data and not by the
// band count it states.
BandIndex ParseIndex(const std::vector<uint8_t>& data) {
    BandIndex index{Big32(&data[0]), Big32(&data[4]), Big32(&data[8]), {}};
    for (size_t at = 12; at + 8 <= data.size(); at += 8) index.ends.push_back(uint64_t(Big32(&data[at])) << 32 | Big32(&data[at + 4]));
    return index;
}

// The band count is written as it stands rather than taken from the number of ends, so that a
// damage can make the two disagree.
std::vector<uint8_t> IndexData(const BandIndex& index) {
    std::vector<uint8_t> data;
    PutBig32(data, index.version);
    PutBig32(data, index.bandRows);
    PutBig32(data, index.bands);
    for (uint64_t end : index.ends) PutBig64(data, end);
    return data;
}

// Returns the first match, or null if there is none. The pointer goes into the vector, so it is
// good only until chunks are inserted or erased.
Chunk* Find(std::vector<Chunk>& chunks, const std::string& type) {
    for (Chunk& c : chunks)
        if (c.type == type) return &c;
    return nullptr;
}

// ---- Reading with and without the band reader

Decoded DecodeBaseline(const std::vector<uint8_t>& file) {
    // The switch holds for the whole process, so it is turned back straight after this one decode.
    zelIOTestUseBaseline(1);
    Decoded decoded = DecodeImage(kCodecFormatLossless, file);
    zelIOTestUseBaseline(0);
    return decoded;
}

// What `file` reads as, and how many of its bands the band reader handed out.
struct BandRead {
    Decoded decoded;
    int32_t bands;
};

BandRead DecodeCounted(const std::vector<uint8_t>& file, int32_t rowsPerCall = 1 << 30) {
    // The library's counter keeps running across images, so the difference is what belongs to this
    // file. The default of 2^30 rows a call is more than an image here has, which makes it a
    // single read.
    int32_t before = zelIOTestBandsRead();
    Decoded decoded = DecodeImage(kCodecFormatLossless, file, rowsPerCall);
    return {decoded, zelIOTestBandsRead() - before};
}

// The library reads `file` as libpng alone does: the same rows, the same pixels.
void ExpectReadAsLibpng(const std::vector<uint8_t>& file, int32_t rowsPerCall = 1 << 30) {
    Decoded baseline = DecodeBaseline(file);
    Decoded banded = DecodeImage(kCodecFormatLossless, file, rowsPerCall);
    EXPECT_EQ(banded.opened, baseline.opened);
    // Where libpng stops partway through a damaged file, the library has to stop at the same row,
    // so the row counts are compared as well as the pixels.
    EXPECT_EQ(banded.rows, baseline.rows) << "have " << banded.rows << " rows, libpng gives " << baseline.rows;
    EXPECT_TRUE(banded.image.pixels == baseline.image.pixels) << "other pixels than libpng's";
}

// ---- Writing

struct Written {
    std::vector<uint8_t> file;
    std::vector<Chunk> chunks;
    BandIndex index;
};

Written WriteBanded(const Image& image, int32_t rowsPerCall = 1 << 30) {
    Encoded encoded = EncodeWith(kCodecFormatLossless, image, 100, rowsPerCall);
    // EXPECT and not ASSERT: an ASSERT returns without a value, which a function that returns
    // something cannot do.
    EXPECT_TRUE(encoded.ok);
    Written w{encoded.file, ChunksOf(encoded.file), {}};
    if (Chunk* index = Find(w.chunks, "qxBD")) w.index = ParseIndex(index->data);
    return w;
}

struct RoundTrip {
    int32_t channels;
    int32_t width;
    int32_t height;
    int32_t bandRows;
    int32_t threads;
    int32_t rowsPerCall;
};

std::string Describe(const RoundTrip& c) {
    return std::to_string(c.channels) + "ch " + std::to_string(c.width) + "x" + std::to_string(c.height) +
           ", bands of " + std::to_string(c.bandRows) + ", " + std::to_string(c.threads) + " threads, " +
           std::to_string(c.rowsPerCall) + " rows a call";
}

// The sizes go for the edges. 50 rows in bands of 4 leave a last band of 2, and 7 rows a call end
// in the middle of bands. There is also a single pixel with eight threads, bands of one row, and
// one band that holds the whole image. Zero band rows leave the choice to the library.
const RoundTrip kRoundTrips[] = {
    {3, 37, 50, 4, 4, 7},     {1, 64, 33, 5, 8, 1},  {3, 301, 130, 16, 3, 1000}, {3, 20, 9, 0, 8, 2},
    {1, 1, 1, 0, 8, 1},       {3, 5, 17, 1, 2, 3},   {1, 40, 64, 8, 1, 64},      {3, 33, 64, 64, 8, 9},
};

// Rounds up, so a short last band counts: 50 rows in bands of 4 give 53 / 4 = 13. The band rows
// must not be zero.
int32_t Bands(int32_t height, int32_t bandRows) { return (height + bandRows - 1) / bandRows; }

TEST(FileIoBands, ImagesRoundTripWhateverTheBandsThreadsAndCalls) {
    for (const RoundTrip& c : kRoundTrips) {
        SCOPED_TRACE(Describe(c));
        BandSettings settings(c.threads, c.bandRows);
        Image image = NoiseImage(c.width, c.height, c.channels, 11);
        Written w = WriteBanded(image, c.rowsPerCall);
        // When the library chose the rows itself, the index is the only place that tells how many,
        // and the expected layout follows from that.
        int32_t bandRows = c.bandRows > 0 ? c.bandRows : int32_t(w.index.bandRows);
        int32_t bands = Bands(c.height, bandRows);

        // signature, IHDR, the index, one IDAT a band, IEND
        std::vector<std::string> types = {"IHDR", "qxBD"};
        types.insert(types.end(), size_t(bands), "IDAT");
        types.push_back("IEND");
        EXPECT_EQ(TypesOf(w.chunks), types);
        EXPECT_EQ(w.index.bandRows, uint32_t(bandRows));
        // Stops here on a mismatch, because the loop below takes an end and a chunk for every
        // expected band.
        ASSERT_EQ(w.index.bands, uint32_t(bands));
        // Each band's IDAT holds its segment, the first behind the zlib header, the last before
        // the Adler-32.
        uint64_t start = 2;
        for (int32_t b = 0; b < bands; ++b) {
            // With a single band both parts fall on the same chunk, which is then 2 + 4 = 6 bytes
            // longer than its segment.
            size_t extra = (b == 0 ? 2 : 0) + (b == bands - 1 ? 4 : 0);
            // IHDR and the index come first, so band b is chunk 2 + b.
            EXPECT_EQ(w.chunks[2 + size_t(b)].data.size(), w.index.ends[size_t(b)] - start + extra) << "band " << b;
            start = w.index.ends[size_t(b)];
        }

        // Read by libpng without the library in between, so a mistake that the library's writer
        // and reader share would still show.
        DirectImage direct = DirectDecodePng(w.file);
        ASSERT_TRUE(direct.ok) << "libpng could not read the file";
        EXPECT_TRUE(direct.pixels == ToRgb(image)) << "libpng reads other pixels";

        // Once in a single call and once 3 rows at a time, where a read can end inside a band and
        // the next has to go on from there.
        for (int32_t rowsPerCall : {1 << 30, 3}) {
            BandRead read = DecodeCounted(w.file, rowsPerCall);
            EXPECT_EQ(read.decoded.rows, c.height);
            EXPECT_TRUE(read.decoded.image.pixels == image.pixels) << "read back with other pixels";
            // The other backend does not read by bands, so its count says nothing.
            if (zelIOTestBackend() == kZelIOTestStreaming) {
                EXPECT_EQ(read.bands, bands) << "not read band by band";
            }
        }
    }
    EXPECT_EQ(zelIOTestOpenImages(), 0);
}

TEST(FileIoBands, TheBytesDoNotDependOnTheThreads) {
    // 77 rows in bands of 6 make 13 bands, the last of 5 rows. That is more bands than the largest
    // number of threads, so threads have to take further bands, and the order in which they finish
    // must not reach the file.
    Image image = NoiseImage(90, 77, 3, 5);
    std::vector<uint8_t> one;
    for (int32_t threads : {1, 2, 5, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        BandSettings settings(threads, 6);
        std::vector<uint8_t> file = WriteBanded(image, 5).file;
        // The first pass, on one thread, supplies the bytes that the later passes are held
        // against.
        if (one.empty()) one = file;
        EXPECT_TRUE(file == one) << "have other bytes than with one thread";
    }
}

// ---- Ordinary tools

std::string TempPath(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    // The process id keeps the files of test programs running at the same time apart.
    return std::string(dir != nullptr ? dir : "/tmp") + "/qlx-bands-" + std::to_string(getpid()) + "-" + name;
}

void Save(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are on file before
    // an outside tool opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, which then fails the comparison with the
    // image.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FileIoBands, PngcheckAndPilReadThem) {
    for (int32_t channels : {1, 3}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        BandSettings settings(4, 8);
        Image image = NoiseImage(45, 70, channels, 3);
        std::string png = TempPath(std::to_string(channels) + ".png");
        std::string raw = png + ".raw";
        Save(png, WriteBanded(image).file);
        // pngcheck goes through the file's structure and CRCs and tells of an error by its exit
        // status. The index chunk, which it does not know, must not count as one.
        EXPECT_EQ(std::system(("pngcheck -q " + png + " >/dev/null").c_str()), 0) << "pngcheck refuses " << png;
        std::string pil = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                          "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).tobytes())\" " + png + " " + raw;
        // Stops here on failure, since without PIL's output there are no pixels to compare.
        ASSERT_EQ(std::system(pil.c_str()), 0) << "PIL cannot open " << png;
        EXPECT_TRUE(Load(raw) == ToRgb(image)) << "PIL reads other pixels";
        std::remove(png.c_str());
        std::remove(raw.c_str());
    }
}

// ---- A band index that the data does not bear out

// A file of 8 bands of 4 rows, with the index and IDAT chunks as a test changes them.
struct Damage {
    const char* name;
    // Receives a copy of the chunks and the parsed index. A change to the index reaches the file
    // only once Reindex has written it back into its chunk. The lambdas capture nothing, which
    // lets them convert to this plain pointer.
    void (*apply)(std::vector<Chunk>& chunks, BandIndex& index);
};

// The index chunk must be there, since the result of Find is used without a check for null.
void Reindex(std::vector<Chunk>& chunks, const BandIndex& index) { Find(chunks, "qxBD")->data = IndexData(index); }

// The IDAT data as one stream, cut into chunks where `index` says, whatever the stream holds.
void Recut(std::vector<Chunk>& chunks, const std::vector<uint8_t>& stream, const BandIndex& index) {
    // Other chunks keep their order, the new IDATs follow them and IEND is put back last, as PNG
    // requires. The ends have to rise and, except for the last, lie within the stream.
    std::vector<Chunk> out;
    for (Chunk& c : chunks)
        if (c.type != "IDAT" && c.type != "IEND") out.push_back(c);
    uint64_t start = 0;
    for (size_t b = 0; b < index.ends.size(); ++b) {
        // The first chunk starts at 0 and the last runs to the end of the stream whatever the
        // index says, so the zlib header and the Adler-32 stay in the file.
        uint64_t end = b + 1 == index.ends.size() ? stream.size() : index.ends[b];
        out.push_back({"IDAT", std::vector<uint8_t>(stream.begin() + start, stream.begin() + end)});
        start = end;
    }
    out.push_back({"IEND", {}});
    chunks = out;
}

std::vector<uint8_t> StreamOf(const std::vector<Chunk>& chunks) {
    std::vector<uint8_t> stream;
    for (const Chunk& c : chunks)
        if (c.type == "IDAT") stream.insert(stream.end(), c.data.begin(), c.data.end());
    return stream;
}

// Flips one byte inside band `band`'s segment, the CRC kept right.
void FlipInBand(std::vector<Chunk>& chunks, size_t band, size_t at) {
    // Counts on the writer's layout of IHDR, index, then one IDAT a band, so it has to run before
    // chunks are inserted or removed.
    std::vector<uint8_t>& data = chunks[2 + band].data;
    // The remainder keeps the position inside a short segment, and XOR with a value other than
    // zero is certain to change the byte.
    data[at % data.size()] ^= 0x5A;
}

// Entries name chunks by position in a file of 30 rows: IHDR is 0, the index 1 and the eight bands
// 2 to 9. FileOf renews the CRCs afterwards, so what is wrong lies in the index, the cuts or the
// compressed data.
const Damage kDamages[] = {
    {"an end one byte later", [](auto& chunks, auto& index) { index.ends[2] += 1; Reindex(chunks, index); }},
    {"an end one byte later, the chunks cut there too",
     [](auto& chunks, auto& index) {
         // Index and chunk borders agree with each other here, so only the compressed data itself
         // can show that the border is in the wrong place.
         index.ends[2] += 1;
         Reindex(chunks, index);
         Recut(chunks, StreamOf(chunks), index);
     }},
    {"two bands overlapping", [](auto& chunks, auto& index) { index.ends[3] = index.ends[1]; Reindex(chunks, index); }},
    {"an end past the data", [](auto& chunks, auto& index) { index.ends.back() += 1000000; Reindex(chunks, index); }},
    {"ends all zero", [](auto& chunks, auto& index) { for (auto& e : index.ends) e = 0; Reindex(chunks, index); }},
    {"ends at the top of 64 bits", [](auto& chunks, auto& index) { index.ends[0] = ~uint64_t{0}; Reindex(chunks, index); }},
    {"one band too many", [](auto& chunks, auto& index) { index.bands += 1; index.ends.push_back(index.ends.back() + 1); Reindex(chunks, index); }},
    {"one band too few", [](auto& chunks, auto& index) { index.bands -= 1; index.ends.pop_back(); Reindex(chunks, index); }},
    {"a count that the length does not match", [](auto& chunks, auto& index) { index.bands = 100000; Reindex(chunks, index); }},
    {"bands of other rows", [](auto& chunks, auto& index) { index.bandRows = 3; Reindex(chunks, index); }},
    {"bands of no rows", [](auto& chunks, auto& index) { index.bandRows = 0; Reindex(chunks, index); }},
    {"bands of 2^31 rows", [](auto& chunks, auto& index) { index.bandRows = 0x80000000u; index.bands = 1; index.ends.resize(1); Reindex(chunks, index); }},
    {"another version", [](auto& chunks, auto& index) { index.version = 2; Reindex(chunks, index); }},
    {"an index cut short", [](auto& chunks, auto&) { Find(chunks, "qxBD")->data.resize(7); }},
    {"an empty index", [](auto& chunks, auto&) { Find(chunks, "qxBD")->data.clear(); }},
    {"a deflate stream of one piece, cut where the index says",
     [](auto& chunks, auto& index) {
         // The same rows deflated as one stream, with history across the cuts and every row Up.
         std::vector<uint8_t> rows;
         // Zeroed, which leaves the allocator fields null and makes zlib use its own.
         z_stream z{};
         std::vector<uint8_t> out(1 << 16);
         // Inflate the file's own stream to get its filtered rows, then deflate them whole.
         std::vector<uint8_t> stream = StreamOf(chunks);
         // Goes in as the room available and comes back as the length used. 30 rows of one filter
         // byte and 23 * 3 colour bytes are 30 * 70 = 2100, far below the 65536 offered.
         uLongf size = 1 << 16;
         rows.resize(size);
         ASSERT_EQ(uncompress(rows.data(), &size, stream.data(), uLong(stream.size())), Z_OK);
         rows.resize(size);
         ASSERT_EQ(deflateInit(&z, 9), Z_OK);
         z.next_in = rows.data();
         z.avail_in = uInt(rows.size());
         z.next_out = out.data();
         z.avail_out = uInt(out.size());
         // Z_STREAM_END means that one call took all the input and wrote the trailer. Another
         // result would leave a partial stream, useless for this case.
         ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
         out.resize(z.total_out);
         deflateEnd(&z);
         // Spreads the cuts evenly over the deflate data, without the 2 header and 4 trailer
         // bytes. For a stream of 2006 bytes and 8 bands the first ends fall at 252, 502 and 752.
         // They are plausible offsets, but nothing in the stream was made to break there.
         for (size_t b = 0; b + 1 < index.ends.size(); ++b) index.ends[b] = 2 + (out.size() - 6) * (b + 1) / index.ends.size();
         index.ends.back() = out.size() - 4;
         Reindex(chunks, index);
         Recut(chunks, out, index);
     }},
    {"a damaged segment", [](auto& chunks, auto&) { FlipInBand(chunks, 3, 17); }},
    {"a damaged first segment", [](auto& chunks, auto&) { FlipInBand(chunks, 0, 5); }},
    {"a damaged last segment", [](auto& chunks, auto&) { FlipInBand(chunks, 7, 9); }},
    {"a damaged zlib header", [](auto& chunks, auto&) { chunks[2].data[1] ^= 0x20; }},
    {"a damaged Adler-32", [](auto& chunks, auto&) { chunks[9].data.back() ^= 1; }},
    {"a CRC that does not hold", [](auto&, auto&) {}},
    {"no IDAT after the index", [](auto& chunks, auto&) { chunks.insert(chunks.begin() + 2, Chunk{"tEXt", {'a', 0, 'b'}}); }},
    {"a band's IDAT in two", [](auto& chunks, auto&) {
         std::vector<uint8_t>& data = chunks[4].data;
         // The second half is copied before the chunk is shortened. The insertion comes last
         // because it may move the chunks and leave the reference to the data dangling.
         Chunk tail{"IDAT", std::vector<uint8_t>(data.begin() + data.size() / 2, data.end())};
         data.resize(data.size() / 2);
         chunks.insert(chunks.begin() + 5, tail);
     }},
    {"two bands' IDATs as one", [](auto& chunks, auto&) {
         // The next band's data is appended before its chunk is erased. The stream as a whole
         // stays the same and only the division into chunks no longer fits the index.
         chunks[4].data.insert(chunks[4].data.end(), chunks[5].data.begin(), chunks[5].data.end());
         chunks.erase(chunks.begin() + 5);
     }},
};

std::vector<uint8_t> Damaged(const Damage& damage, const Written& w) {
    // Works on copies, so each damage starts from the intact file.
    std::vector<Chunk> chunks = w.chunks;
    BandIndex index = w.index;
    damage.apply(chunks, index);
    std::vector<uint8_t> file = FileOf(chunks);
    // The CRC of the fourth band's chunk, wrong.
    if (std::string(damage.name) == "a CRC that does not hold") {
        // Done on the finished file, because FileOf would put the CRC right again. Five steps pass
        // IHDR, the index and three IDATs, so the position is then just behind the third IDAT, and
        // the byte before it is the last of that chunk's CRC.
        size_t at = 8;
        for (size_t i = 0; i < 5; ++i) at += 12 + Big32(&file[at]);
        file[at - 1] ^= 1;
    }
    return file;
}

TEST(FileIoBands, AnIndexTheDataDoesNotBearOutReadsAsLibpngReadsIt) {
    if (zelIOTestBackend() != kZelIOTestStreaming) GTEST_SKIP() << "the portable backend reads every PNG with stb";
    for (int32_t threads : {1, 4}) {
        BandSettings settings(threads, 4);
        Image image = NoiseImage(23, 30, 3, 9);
        Written w = WriteBanded(image);
        // The damages rely on this count: 30 rows in bands of 4 make 8 bands, the last of 2 rows.
        ASSERT_EQ(w.index.bands, 8u);
        for (const Damage& damage : kDamages) {
            SCOPED_TRACE(std::string(damage.name) + ", " + std::to_string(threads) + " threads");
            std::vector<uint8_t> file = Damaged(damage, w);
            // 5 rows a call do not line up with bands of 4, so a fault is also met in the middle
            // of a read, after rows have been handed out.
            for (int32_t rowsPerCall : {1 << 30, 5}) ExpectReadAsLibpng(file, rowsPerCall);
        }
    }
    EXPECT_EQ(zelIOTestOpenImages(), 0);
}

TEST(FileIoBands, DataEndingEarlyGivesTrueRowsOnly) {
    BandSettings settings(4, 4);
    Image image = NoiseImage(23, 30, 3, 9);
    Written w = WriteBanded(image);
    // From an empty file upwards in steps of 7 bytes, so the cuts fall in the signature, in chunk
    // headers, in the index and inside bands.
    for (size_t cut = 0; cut < w.file.size(); cut += 7) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        std::vector<uint8_t> file(w.file.begin(), w.file.begin() + cut);
        Decoded decoded = DecodeImage(kCodecFormatLossless, file);
        // Stops the test on too many rows, because std::equal below is given no end for the
        // original's pixels and would read past them.
        ASSERT_LE(decoded.rows, image.height);
        EXPECT_TRUE(std::equal(decoded.image.pixels.begin(), decoded.image.pixels.end(), image.pixels.begin()))
            << "made-up rows";
        // Fewer rows than libpng gives are accepted here, since a band cut short may be dropped
        // whole. More would have to be invented.
        EXPECT_LE(decoded.rows, DecodeBaseline(file).rows) << "more rows than the data holds";
    }
}

// ---- Faults inside the codec

int32_t ThreadsRunning() {
    int32_t n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

TEST(FileIoBands, NothingRunsOnceAnImageIsClosed) {
    // Taken as a starting point rather than assumed to be 1, so threads that the process already
    // has do not matter.
    int32_t before = ThreadsRunning();
    BandSettings settings(8, 2);
    // 64 rows in bands of 2 make 32 bands, enough to give all eight threads work.
    Image image = NoiseImage(64, 64, 3, 1);
    Written w = WriteBanded(image);
    EXPECT_EQ(ThreadsRunning(), before) << "after writing";
    Decoded decoded = DecodeImage(kCodecFormatLossless, w.file, 5);
    EXPECT_EQ(decoded.rows, 64);
    EXPECT_EQ(ThreadsRunning(), before) << "after reading";
}

TEST(FileIoBands, AThreadThatCannotStartLeavesTheImageToOne) {
    Image image = NoiseImage(40, 50, 3, 4);
    std::vector<uint8_t> clean;
    {
        BandSettings settings(1, 4);
        // The reference is written on one thread in a scope of its own, so its settings are gone
        // before the loop makes others.
        clean = WriteBanded(image).file;
    }
    // Each of the four thread starts is made to fail in turn, so the image has to be finished
    // whether none or some of the others are already running.
    for (int32_t n = 1; n <= 4; ++n) {
        SCOPED_TRACE("thread " + std::to_string(n) + " cannot start");
        BandSettings settings(4, 4);
        zelIOTestFailCall(kZelIOTestThreadStart, n);
        Written w = WriteBanded(image);
        // A fault that is still armed never struck, and the pass would have proved nothing.
        EXPECT_FALSE(zelIOTestArmed(kZelIOTestThreadStart)) << "no thread was started";
        EXPECT_TRUE(w.file == clean) << "other bytes than on one thread";
        // Armed again for reading, as the first fault was used up by writing.
        zelIOTestFailCall(kZelIOTestThreadStart, n);
        BandRead read = DecodeCounted(w.file);
        EXPECT_EQ(read.decoded.rows, 50);
        EXPECT_TRUE(read.decoded.image.pixels == image.pixels);
    }
    EXPECT_EQ(zelIOTestOpenImages(), 0);
}

TEST(FileIoBands, ABandBufferThatCannotBeHadFailsTheCall) {
    Image image = NoiseImage(40, 50, 1, 4);
    std::vector<uint8_t> file;
    {
        BandSettings settings(4, 4);
        // Written before a fault is armed, so the decoding below has an intact file to fail on.
        file = WriteBanded(image).file;
    }
    // One thread holds one band, four hold five.
    for (int32_t threads : {1, 4}) {
        // The loop fails each of these buffers once: 1 for one thread, 5 for four.
        int32_t held = threads == 1 ? 1 : threads + 1;
        for (int32_t n = 1; n <= held; ++n) {
            SCOPED_TRACE(std::to_string(threads) + " threads, band buffer " + std::to_string(n));
            BandSettings settings(threads, 4);
            zelIOTestFailCall(kZelIOTestBandBuffer, n);
            // A missing buffer has to be reported as a failed call. Unlike a missing thread, it is
            // not made up for by going on with less.
            EXPECT_FALSE(EncodeWith(kCodecFormatLossless, image, 100).ok);
            EXPECT_FALSE(zelIOTestArmed(kZelIOTestBandBuffer));
            // The other backend takes no band buffers for reading, so a fault armed for it would
            // stay armed and strike later.
            if (zelIOTestBackend() != kZelIOTestStreaming) continue;
            zelIOTestFailCall(kZelIOTestBandBuffer, n);
            // The file must already fail to open, so a caller never gets a handle that runs out of
            // memory between rows.
            EXPECT_FALSE(DecodeImage(kCodecFormatLossless, file).opened);
            EXPECT_FALSE(zelIOTestArmed(kZelIOTestBandBuffer));
        }
    }
    EXPECT_EQ(zelIOTestOpenImages(), 0);
}

}  // namespace
}  // namespace fiotest
