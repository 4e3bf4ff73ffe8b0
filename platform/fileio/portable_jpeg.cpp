// Baseline JPEG through stb. stb reads any number of scans, each of which may revisit the whole
// image, and it fills coded data that ends early with zeros instead of failing. So the bytes it
// reads pass a check that follows the marker structure and walks the coded data of every
// sequential scan block by block (no transform, only the codes): the data ends at the scan past
// kJpegMaxScans, and at a marker that cuts a sequential scan short, and stb fails on the missing
// rest. Progressive scans are counted, and must name tables that were defined. A refused segment
// or marker is left out whole, so stb never reads a part of one. The work of a progressive
// image's scans was counted before it was opened (jpeg_work.h).
#include <string.h>

#include <new>

#include "platform/fileio/jpeg_markers.h"
#include "platform/fileio/jpeg_work.h"
#include "platform/fileio/portable_codec.h"
#include "platform/fileio/portable_stb.h"

namespace zelio {
namespace {

// Frames stb reads: baseline, extended sequential and progressive, all with Huffman codes.
bool IsReadFrame(uint8_t code) { return code >= 0xC0 && code <= 0xC2; }
// Every other frame: lossless, hierarchical, arithmetic.
bool IsOtherFrame(uint8_t code) {
    return code >= 0xC3 && code <= 0xCF && code != kHuffmanTables && code != 0xC8 && code != 0xCC;
}
uint32_t Big16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// A Huffman table as canonical codes: the codes of each length run from firstCode to maxCode,
// their symbols from symbols[firstSymbol].
struct HuffmanTable {
    bool defined;
    int32_t maxCode[17];  // -1: no code of that length
    int32_t firstCode[17];
    int32_t firstSymbol[17];
    uint8_t symbols[256];
};

// Builds a table from its code counts by length and its symbols; false for counts that do not
// make a prefix code.
bool BuildTable(const uint8_t counts[16], const uint8_t* symbols, HuffmanTable* t) {
    int32_t code = 0, k = 0;
    for (int length = 1; length <= 16; ++length, code <<= 1) {
        int32_t n = counts[length - 1];
        t->firstCode[length] = code;
        t->firstSymbol[length] = k;
        t->maxCode[length] = n > 0 ? code + n - 1 : -1;
        code += n;
        k += n;
        if (code > (int32_t{1} << length)) return false;
    }
    memcpy(t->symbols, symbols, static_cast<size_t>(k));
    t->defined = true;
    return true;
}

// One block of a scan's minimum coded unit: which tables code it.
struct BlockCoding {
    const HuffmanTable* dc;
    const HuffmanTable* ac;
};

// Follows a sequential scan's coded bits: every block's DC difference and AC run/size codes with
// their extra bits, minimum coded unit after unit, restart interval after interval.
class ScanWalk {
public:
    void Start(const BlockCoding* unit, int blocksPerUnit, uint64_t units, uint32_t restartInterval) {
        unit_ = unit;
        blocksPerUnit_ = blocksPerUnit;
        units_ = units;
        restartInterval_ = restartInterval;
        unitsDone_ = 0;
        unitsInInterval_ = 0;
        active_ = units > 0;
        waitingForRestart_ = false;
        StartBlock(0);
    }

    // True when no more coded bits are wanted: every unit, or every unit of the interval, is done.
    bool Resting() const { return !active_ || waitingForRestart_; }
    bool Complete() const { return !active_; }

    // Takes a coded byte (stuffing removed); false for bits no table decodes.
    bool Byte(uint8_t b) {
        for (int bit = 7; bit >= 0 && !Resting(); --bit) {
            if (!Bit((b >> bit) & 1)) return false;
        }
        return true;
    }

    // A restart marker: true when the interval before it is complete.
    bool Restart() {
        if (!active_) return true;
        if (!waitingForRestart_) return false;
        waitingForRestart_ = false;
        unitsInInterval_ = 0;
        StartBlock(0);
        return true;
    }

private:
    enum class After { Ac, EndBlock, MoreAc };

    void StartBlock(int block) {
        block_ = block;
        dc_ = true;
        coefficient_ = 0;
        code_ = length_ = extra_ = 0;
    }

    bool Bit(int bit) {
        if (extra_ > 0) {
            if (--extra_ == 0) Proceed();
            return true;
        }
        code_ = code_ << 1 | bit;
        ++length_;
        const HuffmanTable& t = dc_ ? *unit_[block_].dc : *unit_[block_].ac;
        if (code_ <= t.maxCode[length_]) {
            int symbol = t.symbols[t.firstSymbol[length_] + code_ - t.firstCode[length_]];
            code_ = length_ = 0;
            return Symbol(symbol);
        }
        return length_ < 16;
    }

    bool Symbol(int symbol) {
        if (dc_) {
            if (symbol > 15) return false;
            dc_ = false;
            coefficient_ = 1;
            Then(symbol, After::Ac);
            return true;
        }
        int run = symbol >> 4, size = symbol & 15;
        if (size == 0 && run != 15) {
            EndBlock();
            return true;
        }
        coefficient_ += size == 0 ? 16 : run + 1;
        Then(size, coefficient_ >= 64 ? After::EndBlock : After::MoreAc);
        return true;
    }

    // `bits` extra bits follow, then `after`.
    void Then(int bits, After after) {
        after_ = after;
        extra_ = bits;
        if (bits == 0) Proceed();
    }

    void Proceed() {
        if (after_ == After::EndBlock) EndBlock();
    }

    void EndBlock() {
        if (block_ + 1 < blocksPerUnit_) {
            StartBlock(block_ + 1);
            return;
        }
        ++unitsDone_;
        ++unitsInInterval_;
        if (unitsDone_ == units_) active_ = false;
        else if (restartInterval_ != 0 && unitsInInterval_ == restartInterval_) waitingForRestart_ = true;
        StartBlock(0);
    }

    const BlockCoding* unit_ = nullptr;
    int blocksPerUnit_ = 0;
    uint64_t units_ = 0;
    uint32_t restartInterval_ = 0;
    uint64_t unitsDone_ = 0;
    uint32_t unitsInInterval_ = 0;
    bool active_ = false;
    bool waitingForRestart_ = false;
    int block_ = 0;
    bool dc_ = true;
    int coefficient_ = 0;
    int32_t code_ = 0;
    int length_ = 0;
    int extra_ = 0;
    After after_ = After::Ac;
};

struct FrameComponent {
    uint8_t id;
    int h;
    int v;
};

// The JPEG blocks in one minimum coded unit at most.
constexpr int kMaxUnitBlocks = 10;

// Follows the marker structure: segments with their lengths, the coded data after every start of
// scan up to the next marker that is not a restart. Frames, Huffman tables, restart intervals and
// scans are read; the first frame is the head.
class JpegCheck final : public FormatCheck {
public:
    void Restart() override {
        part_ = Part::Soi;
        got_ = 0;
        scans_ = 0;
        frameRead_ = false;
        restartInterval_ = 0;
        for (HuffmanTable& t : tables_) t.defined = false;
        walk_.Start(nullptr, 0, 0, 0);
        taken_ = 0;
        markerAt_ = 0;
        cutAtMarker_ = false;
    }

    bool Over() const override { return part_ == Part::Done; }

    // A marker or segment refused, or cut short by the data's end, is left out whole: stb would
    // read it with zeros for its rest.
    uint64_t Cut(uint64_t at) const override {
        bool inMarker = cutAtMarker_ || part_ == Part::MarkerCode || part_ == Part::Length || part_ == Part::Segment ||
                        part_ == Part::CodedFF;
        return inMarker ? markerAt_ : at;
    }

    bool HeadRead(ImageHead* head) const override {
        if (!frameRead_) return false;
        *head = head_;
        return true;
    }

    size_t Admit(const uint8_t* bytes, size_t count) override {
        for (size_t at = 0; at < count; ++at, ++taken_) {
            Part part = part_;
            if (!Take(bytes[at])) {
                cutAtMarker_ = part == Part::MarkerCode || part == Part::Length || part == Part::Segment ||
                               part == Part::CodedFF;
                return at;
            }
        }
        return count;
    }

private:
    enum class Part { Soi, Between, MarkerCode, Length, Segment, Coded, CodedFF, Done };

    // Takes the next byte; false refuses it and ends the data there.
    bool Take(uint8_t b) {
        switch (part_) {
            case Part::Soi:
                if (b != (got_ == 0 ? 0xFF : kStartOfImage)) return false;
                if (++got_ == 2) part_ = Part::Between;
                return true;
            case Part::Between:
                if (b == 0xFF) {
                    part_ = Part::MarkerCode;
                    markerAt_ = taken_;
                }
                return true;
            case Part::MarkerCode:
                return b == 0xFF || Marker(b);
            case Part::Length:
                length_ = length_ << 8 | b;
                if (++got_ < 2) return true;
                if (length_ < 2) return false;
                left_ = length_ - 2;
                if (left_ == 0) return EndSegment();
                part_ = Part::Segment;
                return true;
            case Part::Segment:
                segment_[length_ - 2 - left_] = b;
                return --left_ > 0 || EndSegment();
            case Part::Coded:
                if (b == 0xFF) {
                    part_ = Part::CodedFF;
                    markerAt_ = taken_;
                } else if (!walk_.Resting()) {
                    return walk_.Byte(b);
                }
                return true;
            case Part::CodedFF:
                // Stuffed zeros are coded 0xFF bytes; fill bytes repeat; restarts stay in the scan.
                if (b == 0xFF) return true;
                part_ = Part::Coded;
                if (b == 0x00) return walk_.Resting() || walk_.Byte(0xFF);
                if (IsRestart(b)) return walk_.Restart();
                // Any other marker ends the scan, which must be whole by then.
                return walk_.Complete() && Marker(b);
            case Part::Done:
                return true;
        }
        return true;
    }

    // Takes the marker `code`; false for one the image may not have here.
    bool Marker(uint8_t code) {
        // What follows the end of the image is the stream's, not the image's.
        if (code == kEndOfImage) {
            part_ = Part::Done;
            return true;
        }
        if (code == 0x01 || code == kStartOfImage || IsRestart(code)) {
            part_ = Part::Between;
            return true;
        }
        if (IsOtherFrame(code) || (code == kStartOfScan && (!frameRead_ || ++scans_ > kJpegMaxScans))) return false;
        code_ = code;
        part_ = Part::Length;
        got_ = 0;
        length_ = 0;
        return true;
    }

    bool EndSegment() {
        part_ = Part::Between;
        size_t size = length_ - 2;
        if (IsReadFrame(code_)) return frameRead_ || ReadFrame(size);
        if (code_ == kHuffmanTables) return ReadTables(size);
        if (code_ == kRestartInterval) {
            if (size < 2) return false;
            restartInterval_ = Big16(segment_);
            return true;
        }
        if (code_ == kStartOfScan) {
            part_ = Part::Coded;
            return ReadScan(size);
        }
        return true;
    }

    bool ReadFrame(size_t size) {
        const uint8_t* f = segment_;
        int count = size >= 6 ? f[5] : 0;
        if (size < 6 + 3 * size_t(count) || f[0] != 8 || (count != 1 && count != 3)) return false;
        components_ = count;
        maxH_ = maxV_ = 1;
        for (int i = 0; i < count; ++i) {
            const uint8_t* c = f + 6 + 3 * i;
            FrameComponent& fc = frame_[i];
            fc = {c[0], c[1] >> 4, c[1] & 15};
            if (fc.h < 1 || fc.h > 4 || fc.v < 1 || fc.v > 4) return false;
            maxH_ = fc.h > maxH_ ? fc.h : maxH_;
            maxV_ = fc.v > maxV_ ? fc.v : maxV_;
        }
        head_.shape = {static_cast<int32_t>(Big16(f + 3)), static_cast<int32_t>(Big16(f + 1)), count};
        head_.inPasses = code_ == kProgressiveFrame;
        sequential_ = !head_.inPasses;
        frameRead_ = true;
        return head_.shape.width > 0 && head_.shape.height > 0;
    }

    bool ReadTables(size_t size) {
        size_t at = 0;
        while (at < size) {
            if (size - at < 17) return false;
            uint8_t kind = segment_[at] >> 4, slot = segment_[at] & 15;
            const uint8_t* counts = segment_ + at + 1;
            size_t symbols = 0;
            for (int i = 0; i < 16; ++i) symbols += counts[i];
            if (kind > 1 || slot > 3 || symbols > 256 || size - at - 17 < symbols) return false;
            if (!BuildTable(counts, counts + 16, &tables_[kind * 4 + slot])) return false;
            at += 17 + symbols;
        }
        return true;
    }

    // Lays out the scan's minimum coded unit and starts walking it (sequential frames only).
    bool ReadScan(size_t size) {
        const uint8_t* s = segment_;
        int count = size >= 1 ? s[0] : 0;
        if (count < 1 || count > components_ || size < 1 + 2 * size_t(count) + 3) return false;
        if (!sequential_) return ProgressiveTablesDefined(s, count);
        int blocks = 0;
        const FrameComponent* only = nullptr;
        for (int i = 0; i < count; ++i) {
            const uint8_t* c = s + 1 + 2 * i;
            const FrameComponent* fc = Component(c[0]);
            int dcSlot = c[1] >> 4, acSlot = c[1] & 15;
            if (fc == nullptr || dcSlot > 3 || acSlot > 3) return false;
            BlockCoding coding = {&tables_[dcSlot], &tables_[4 + acSlot]};
            if (!coding.dc->defined || !coding.ac->defined) return false;
            int span = count == 1 ? 1 : fc->h * fc->v;
            for (int k = 0; k < span; ++k) {
                if (blocks == kMaxUnitBlocks) return false;
                unit_[blocks++] = coding;
            }
            only = fc;
        }
        walk_.Start(unit_, blocks, count == 1 ? BlocksOf(*only) : Units(), restartInterval_);
        return true;
    }

    // stb codes a progressive scan with whatever its table slots hold: the tables it takes (DC
    // for a scan of DC coefficients, AC for the others) must have been defined.
    bool ProgressiveTablesDefined(const uint8_t* s, int count) const {
        bool dc = s[1 + 2 * count] == 0;
        for (int i = 0; i < count; ++i) {
            uint8_t slots = s[2 + 2 * i];
            int slot = dc ? slots >> 4 : slots & 15;
            if (Component(s[1 + 2 * i]) == nullptr || slot > 3 || !tables_[(dc ? 0 : 4) + slot].defined) return false;
        }
        return true;
    }

    const FrameComponent* Component(uint8_t id) const {
        for (int i = 0; i < components_; ++i)
            if (frame_[i].id == id) return &frame_[i];
        return nullptr;
    }

    static uint64_t Up(uint64_t n, uint64_t by) { return (n + by - 1) / by; }

    // A scan of one component codes its own blocks one by one.
    uint64_t BlocksOf(const FrameComponent& c) const {
        uint64_t width = Up(uint64_t(head_.shape.width) * uint64_t(c.h), uint64_t(maxH_));
        uint64_t height = Up(uint64_t(head_.shape.height) * uint64_t(c.v), uint64_t(maxV_));
        return Up(width, 8) * Up(height, 8);
    }

    uint64_t Units() const {
        return Up(uint64_t(head_.shape.width), 8 * uint64_t(maxH_)) * Up(uint64_t(head_.shape.height), 8 * uint64_t(maxV_));
    }

    Part part_ = Part::Soi;
    int got_ = 0;
    uint8_t code_ = 0;  // the marker whose segment is being read
    uint32_t length_ = 0;
    uint32_t left_ = 0;
    uint8_t segment_[65535] = {};
    uint64_t taken_ = 0;     // bytes taken since the data's start
    uint64_t markerAt_ = 0;  // where the last marker began: its first 0xFF
    bool cutAtMarker_ = false;  // the refused byte belongs to that marker or its segment
    int scans_ = 0;
    bool frameRead_ = false;
    ImageHead head_ = {};
    bool sequential_ = false;
    FrameComponent frame_[3] = {};
    int components_ = 0;
    int maxH_ = 1;
    int maxV_ = 1;
    uint32_t restartInterval_ = 0;
    HuffmanTable tables_[8] = {};  // DC 0-3, AC 0-3
    BlockCoding unit_[kMaxUnitBlocks] = {};
    ScanWalk walk_;
};

struct JpegReader {
    JpegCheck check;
    WholeReader whole;
};

struct JpegWriter {
    WholeWriter whole;
    int quality;
};

void JpegCloseReader(void* reader) {
    JpegReader* r = static_cast<JpegReader*>(reader);
    if (r == nullptr) return;
    WholeCloseReader(&r->whole);
    delete r;
}

void* JpegOpen(HostStream* stream, Shape* shape) {
    JpegReader* r = new (std::nothrow) JpegReader();
    if (r == nullptr) return nullptr;
    ImageHead head = {};
    if (!WholeOpen(&r->whole, stream, &r->check, kJpegMaxSide, shape) || !r->check.HeadRead(&head) ||
        (head.inPasses && !JpegWorkWithinBudget(stream))) {
        JpegCloseReader(r);
        return nullptr;
    }
    return r;
}

int32_t JpegReadRows(void* reader, int32_t count, uint8_t* first, ptrdiff_t distance) {
    return WholeReadRows(&static_cast<JpegReader*>(reader)->whole, count, first, distance);
}

void JpegCloseWriter(void* writer) {
    JpegWriter* w = static_cast<JpegWriter*>(writer);
    if (w == nullptr) return;
    WholeCloseWriter(&w->whole);
    delete w;
}

void* JpegCreate(HostStream* stream, const Shape* shape, int quality) {
    JpegWriter* w = new (std::nothrow) JpegWriter();
    if (w == nullptr) return nullptr;
    w->quality = quality;
    if (!WholeCreate(&w->whole, stream, shape)) {
        JpegCloseWriter(w);
        return nullptr;
    }
    return w;
}

// The whole file is written at the finish.
bool JpegStartWrite(void*) { return true; }

int32_t JpegWriteRows(void* writer, int32_t count, const uint8_t* first, ptrdiff_t distance) {
    return WholeWriteRows(&static_cast<JpegWriter*>(writer)->whole, count, first, distance);
}

bool JpegFinish(void* writer) {
    JpegWriter* w = static_cast<JpegWriter*>(writer);
    WholeWriter& whole = w->whole;
    BudgetScope scope(&whole.budget);
    if (whole.shape.channels == 1) {
        WriteGreyJpeg(&whole.out, whole.shape.width, whole.shape.height, whole.pixels, w->quality);
    } else if (stbi_write_jpg_to_func(PutToStream, &whole.out, whole.shape.width, whole.shape.height, 3,
                                      whole.pixels, w->quality) == 0) {
        return false;
    }
    return WriterFlush(&whole.out);
}

}  // namespace

const CodecFormat kJpegFormat = {
    kCodecFormatLossy, kJpegMaxSide, kRowOrderLossy,
    JpegOpen, JpegReadRows, JpegCloseReader,
    JpegCreate, JpegStartWrite, JpegWriteRows, JpegFinish, JpegCloseWriter,
};

}  // namespace zelio
