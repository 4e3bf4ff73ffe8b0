/*
 * Describes the header, directory and blocks of a document as they lie in the file, reporting what
 * points outside it as a finding and not as a failure. A Dumper follows the offsets in repeated
 * passes, and `part_` decides what a pass hands to its StructureSink. A sink first receives single
 * members, then arrays one after another, each closed before the next begins; it turns them into
 * text, JSON or a tree. WriteStructure streams the result to a FILE, DumpStructure feeds a given
 * sink or builds a tree, and StructureText prints such a tree through the same text sink.
 */
#include "host/files/dump.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "format/bytes.h"
#include "format/container.h"
#include "format/text_blocks.h"
#include "host/files/raw_file.h"
#include "driver/utf.h"

namespace qlxhost {

using qlxdriver::AppendUtf8;
using qlxdriver::Utf16FromUtf8;
using qlxdriver::Utf8FromUtf16;

namespace {

// Name and text bytes shown at most; the rest is counted, not printed.
constexpr int32_t kMaxShownBytes = 4096;

// Adds a member to an object and returns the new member.
Json& AddMember(Json& object, const std::string& key, Json value) {
    // An existing key is left as it is and its old value returned, so a key is to be added once.
    // Callers fill the returned member completely before they add another one beside it, and
    // should keep to that order: the reference points into `object`.
    return object.emplace(key, std::move(value)).first.value();
}

// One row of a field table: the key to print and the byte offset of a 32-bit word from the start
// of its block.
struct Word {
    const char* key;
    int offset;
};

// The fields of a record of 32-bit words, as members of `object`.
void AddWords(Json& object, const std::vector<uint8_t>& bytes, const Word* words, size_t count) {
    // No length is checked here: `bytes` must reach four bytes past the largest offset in the
    // table, which the callers ensure by reading the whole block first.
    for (size_t i = 0; i < count; ++i) {
        AddMember(object, words[i].key, Json(qlx::Load32(bytes.data() + words[i].offset)));
    }
}

// The keys of this and the following tables are part of the output, and the rows are added in the
// order given here.
const Word kHeaderWords[] = {
    {"version", qlx::header::kVersion},
    {"width", qlx::header::kWidth},
    {"height", qlx::header::kHeight},
    {"bitsPerPixel", qlx::header::kBitsPerPixel},
    {"resolutionX", qlx::header::kResolutionX},
    {"resolutionY", qlx::header::kResolutionY},
    {"layerCount", qlx::header::kLayerCount},
    {"headerReserved", qlx::header::kReserved32},
    {"compositeOffset", qlx::header::kCompositeOffset},
    {"reserved40", qlx::header::kReserved40},
    {"reserved44", qlx::header::kReserved44},
};

// These words are printed as stored; Dumper::Record follows the image, mask, name and text offsets
// among them in the later passes.
const Word kRecordWords[] = {
    {"recordSize", qlx::record::kRecordSize},
    {"layerKind", qlx::record::kLayerKind},
    {"nameOffset", qlx::record::kNameOffset},
    {"flags", qlx::record::kFlags},
    {"left", qlx::record::kLeft},
    {"bottomMargin", qlx::record::kBottomMargin},
    {"opacity", qlx::record::kOpacity},
    {"imageOffset", qlx::record::kImageOffset},
    {"maskOffset", qlx::record::kMaskOffset},
    {"textOffset", qlx::record::kTextOffset},
    {"reserved40", qlx::record::kReserved40},
    {"reserved44", qlx::record::kReserved44},
};

// The two offsets in this table are shown raw with the other fields, and Dumper::Text then follows
// them to the strings.
const Word kTextRecordWords[] = {
    {"recordSize", qlx::text_record::kRecordSize}, {"ansiTextOffset", qlx::text_record::kAnsiTextOffset},
    {"wholeParam", qlx::text_record::kWholeParam}, {"textParam1", qlx::text_record::kTextParam1},
    {"modeBits", qlx::text_record::kModeBits},     {"textParam4", qlx::text_record::kTextParam4},
    {"textParam5", qlx::text_record::kTextParam5}, {"textParam8", qlx::text_record::kTextParam8},
    {"textParam9", qlx::text_record::kTextParam9}, {"textParam6", qlx::text_record::kTextParam6},
    {"textParam7", qlx::text_record::kTextParam7}, {"textParam3", qlx::text_record::kTextParam3},
    {"textParam2", qlx::text_record::kTextParam2}, {"extraOffset", qlx::text_record::kExtraOffset},
};

// The layout of the start of a Windows LOGFONT: five 32-bit words four bytes apart, followed in
// that structure by the single bytes that kFontBytes names.
const Word kFontWords[] = {
    {"height", qlx::text_record::kFont},         {"width", qlx::text_record::kFont + 4},
    {"escapement", qlx::text_record::kFont + 8}, {"orientation", qlx::text_record::kFont + 12},
    {"weight", qlx::text_record::kFont + 16},
};

// The position in this list is the byte's offset from text_record::kFontBytes, so the order is the
// layout and must not change.
const char* const kFontBytes[] = {"italic",       "underline",     "strikeOut", "charSet",
                                  "outPrecision", "clipPrecision", "quality",   "pitchAndFamily"};

const Word kExtraWords[] = {
    {"extraParam1", qlx::text_extra::kExtraParam1},
    {"extraParam2", qlx::text_extra::kExtraParam2},
    {"unicodeTextOffset", qlx::text_extra::kUnicodeTextOffset},
};

// Bytes of the host code page (Windows-1252 keeps Latin-1 in its upper half but for a few
// punctuation marks) shown as their Latin-1 characters; enough to read a name.
std::string Latin1Text(const std::vector<uint8_t>& bytes) {
    // Each byte is taken as a code point of its own: 0xE9 becomes the two UTF-8 bytes C3 A9. The
    // text ends at the first zero byte, or with the last byte when there is none.
    std::string out;
    for (uint8_t b : bytes) {
        if (b == 0) break;
        AppendUtf8(out, b);
    }
    return out;
}

// Without a zero byte the whole buffer is taken. The text is rebuilt by way of UTF-16 and not
// copied, because a read cut at kMaxShownBytes can end in the middle of a character.
std::string Utf8Text(const std::vector<uint8_t>& bytes) {
    const auto end = std::find(bytes.begin(), bytes.end(), 0);
    return Utf8FromUtf16(Utf16FromUtf8(std::string(bytes.begin(), end)));
}

// The bytes 00 41 are "A" in big-endian order, and 41 00 are "A" in the other. A last odd byte is
// ignored, and a zero unit ends the text.
std::string Utf16Text(const std::vector<uint8_t>& bytes, bool bigEndian) {
    std::u16string units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t unit = bigEndian ? static_cast<char16_t>(bytes[i] << 8 | bytes[i + 1])
                                        : static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
        if (unit == 0) break;
        units += unit;
    }
    return Utf8FromUtf16(units);
}

// The kinds of blocks, as the dump names them.
enum class BlockKind : uint8_t { Header, Directory, Name, LayerImage, HighBytes, LowBytes, UnusedImage, Mask, Text, Merged };

// Indexed by the value of BlockKind, so both lists must keep the same order and length.
const char* const kBlockKindNames[] = {"header",    "directory",    "name", "layer image", "high bytes",
                                       "low bytes", "unused image", "mask", "text",        "merged image"};

// The kinds accepted here begin with a chunk header, which BlockJson may read; the other three
// have layouts of their own.
bool IsChunk(BlockKind kind) { return kind != BlockKind::Header && kind != BlockKind::Directory && kind != BlockKind::Name; }

// A block as the walk finds it; its fields are read again when it is written, in file order.
struct BlockPlace {
    // Taken from the file unchecked: it may be negative or lie past the end.
    int64_t offset;
    int32_t record;  // -1 for the header's own blocks
    BlockKind kind;
};

// Records read from the directory at a time: the walk holds no more of it.
constexpr int64_t kRecordsPerRead = 4096;

// Walks the file once for each part of the dump and hands each part's items to the sink as they
// are found, so that what it holds does not grow with the directory, but for the blocks' places,
// which are written sorted by offset.
class Dumper {
public:
    // Keeps references only, so the file and the sink must outlive the Dumper.
    Dumper(const RawFile& file, StructureSink& sink) : file_(file), sink_(sink) {}

    // The members set first are read by each Walk. File name, size and header go out as single
    // members, and the arrays follow, one per pass, with the problems last.
    void Run(const std::string& path) {
        const std::vector<uint8_t>& head = file_.head();
        bitsPerPixel_ = qlx::Load32(head.data() + qlx::header::kBitsPerPixel);
        composite_ = qlx::Load32(head.data() + qlx::header::kCompositeOffset);
        records_ = file_.RecordsHeld();
        sink_.Member("file", Json(path));
        sink_.Member("size", Json(file_.size()));
        Json header = Json::object();
        AddMember(header, "signature", Json(std::string(head.begin(), head.begin() + 4)));
        AddWords(header, head, kHeaderWords, std::size(kHeaderWords));
        sink_.Member("header", header);
        for (const Part part : {Part::Directory, Part::Blocks, Part::Names, Part::Texts, Part::Problems}) {
            part_ = part;
            sink_.BeginArray(kPartNames[static_cast<int>(part)]);
            Walk();
            // Blocks cannot be written while they are found, since their order by offset is known
            // only after the whole walk.
            if (part == Part::Blocks) WriteBlocks();
            sink_.EndArray();
        }
    }

private:
    enum class Part { Directory, Blocks, Names, Texts, Problems };
    // Indexed by Part, so the names must stay in the order of the enumeration.
    static constexpr const char* kPartNames[] = {"directory", "blocks", "names", "textChunks", "problems"};

    // Everything the file's header and directory point at, in directory order.
    void Walk() {
        // The header's count is only compared and shown; the loops go by the records the file
        // really holds. A header that says 12 in a file holding 5 gives one problem and five
        // records.
        const int32_t layerCount = qlx::Load32(file_.head().data() + qlx::header::kLayerCount);
        if (layerCount > records_) {
            Problem("the header counts " + std::to_string(layerCount) + " records; the file holds " +
                    std::to_string(records_));
        }
        AddBlock(0, BlockKind::Header, -1);
        if (records_ > 0) AddBlock(qlx::kDirectoryOffset, BlockKind::Directory, -1);
        // With 10000 records this makes three reads, of 4096, 4096 and 1808 records.
        for (int64_t first = 0; first < records_; first += kRecordsPerRead) {
            const int64_t count = std::min(kRecordsPerRead, records_ - first);
            const std::vector<uint8_t> some =
                file_.Read(qlx::kDirectoryOffset + first * qlx::record::kSize, count * qlx::record::kSize);
            for (int64_t i = 0; i < count; ++i) {
                const std::vector<uint8_t> bytes(some.begin() + i * qlx::record::kSize,
                                                 some.begin() + (i + 1) * qlx::record::kSize);
                // The index passed on counts from the start of the directory, not from the start
                // of this read.
                Record(first + i, bytes);
            }
        }
        // The merged image belongs to no record, hence -1. An offset of 0 means that there is
        // none.
        if (composite_ != 0) Chunk(composite_, BlockKind::Merged, -1);
    }

    // Silent in all passes but the last, so the checks can run on each pass without reporting the
    // same fault several times.
    void Problem(const std::string& what) {
        if (part_ == Part::Problems) sink_.Element(Json(what));
    }

    // Whether `count` bytes at `offset` lie inside the file; names the problem when not.
    bool Inside(int64_t offset, int64_t count, const std::string& what) {
        // Computed in 64 bits, so offsets and counts from 32-bit fields cannot wrap. A block may
        // end exactly at the end of the file: in 1000 bytes, 8 bytes at 992 lie inside and 12 do
        // not. A negative offset is outside.
        if (offset >= 0 && offset + count <= file_.size()) return true;
        Problem(what + " at " + std::to_string(offset) + " (" + std::to_string(count) +
                " bytes) lies outside the file of " + std::to_string(file_.size()) + " bytes");
        return false;
    }

    void AddBlock(int64_t offset, BlockKind kind, int64_t record) {
        // Places gather in the blocks pass alone; in the others this call does nothing.
        if (part_ == Part::Blocks) places_.push_back({offset, static_cast<int32_t>(record), kind});
    }

    // The blocks in file order. A block that several records (or several uses in one record)
    // point at is decoded once for each: its "uses" says how many there are.
    void WriteBlocks() {
        // A stable sort, so uses of the same offset stay in the order in which the walk met them.
        std::stable_sort(places_.begin(), places_.end(),
                         [](const BlockPlace& a, const BlockPlace& b) { return a.offset < b.offset; });
        // Goes from one group of equal offsets to the next. The offsets 100, 200, 200, 300 form
        // groups of 1, 2 and 1; both places at 200 are written, each with "uses" 2.
        for (size_t first = 0, next = 0; first < places_.size(); first = next) {
            next = first + 1;
            while (next < places_.size() && places_[next].offset == places_[first].offset) ++next;
            for (size_t i = first; i < next; ++i) sink_.Element(BlockJson(places_[i], next - first));
        }
        places_.clear();
        // clear() alone would keep the capacity; this asks for the memory back before the passes
        // that follow.
        places_.shrink_to_fit();
    }

    // A block whose head does not lie in the file still gets its offset, kind and uses, only
    // without fields read from it. "record" is left out for the header's own blocks, and "uses"
    // when there is one.
    FlatObject BlockJson(const BlockPlace& place, size_t uses) {
        FlatObject block;
        block.Add("offset", place.offset);
        block.Add("kind", kBlockKindNames[static_cast<int>(place.kind)]);
        if (place.record >= 0) block.Add("record", place.record);
        if (place.kind == BlockKind::Directory) block.Add("records", records_);
        if (uses > 1) block.Add("uses", static_cast<int64_t>(uses));
        // Only the chunk header is tested. Image data that runs past the end does not keep the
        // header from being shown.
        const bool inside = place.offset >= 0 && place.offset + qlx::chunk::kSize <= file_.size();
        // A text chunk shows its kind only when its whole text record fits, the same condition as
        // in Text. The next branch leaves out text chunks, so one cut short shows no fields.
        if (place.kind == BlockKind::Text && inside &&
            place.offset + qlx::chunk::kSize + qlx::text_record::kSize <= file_.size()) {
            const std::vector<uint8_t> head = file_.Read(place.offset, qlx::chunk::kSize);
            block.Add("chunkKind", qlx::Load32(head.data() + qlx::chunk::kChunkKind));
        } else if (IsChunk(place.kind) && place.kind != BlockKind::Text && inside) {
            const std::vector<uint8_t> head = file_.Read(place.offset, qlx::chunk::kSize);
            block.Add("headerSize", qlx::Load32(head.data() + qlx::chunk::kHeaderSize));
            block.Add("chunkKind", qlx::Load32(head.data() + qlx::chunk::kChunkKind));
            block.Add("embedded", ReadEmbeddedHead(file_, place.offset + qlx::chunk::kSize).text);
        }
        return block;
    }

    // The directory pass prints the words as they stand and returns; the other passes follow the
    // offsets, where 0 means that the record has no such block.
    void Record(int64_t index, const std::vector<uint8_t>& bytes) {
        if (part_ == Part::Directory) {
            FlatObject record;
            record.Add("index", index);
            for (const Word& word : kRecordWords) record.Add(word.key, qlx::Load32(bytes.data() + word.offset));
            sink_.Element(record);
            return;
        }
        // In a 16-bit document record 0 holds the high bytes, record 1 the low bytes, and an image
        // of a later record is listed as unused.
        const bool halves = qlx::IsSixteenBitDocument(bitsPerPixel_);
        const int32_t image = qlx::Load32(bytes.data() + qlx::record::kImageOffset);
        if (image != 0)
            Chunk(image,
                  !halves      ? BlockKind::LayerImage
                  : index == 0 ? BlockKind::HighBytes
                  : index == 1 ? BlockKind::LowBytes
                               : BlockKind::UnusedImage,
                  index);
        // Names, masks and texts of a 16-bit document are not followed; their offsets appear in
        // the directory part only.
        if (halves) return;
        const int32_t name = qlx::Load32(bytes.data() + qlx::record::kNameOffset);
        const int32_t mask = qlx::Load32(bytes.data() + qlx::record::kMaskOffset);
        const int32_t text = qlx::Load32(bytes.data() + qlx::record::kTextOffset);
        if (name != 0) {
            AddBlock(name, BlockKind::Name, index);
            // Reading a name costs file access, so it happens only in the pass that prints names
            // and in the one that reports problems.
            if (part_ == Part::Names || part_ == Part::Problems) Name(name, static_cast<int>(index));
        }
        if (mask != 0) Chunk(mask, BlockKind::Mask, index);
        if (text != 0) {
            AddBlock(text, BlockKind::Text, index);
            if (part_ == Part::Texts || part_ == Part::Problems) Text(text, static_cast<int>(index));
        }
    }

    // Notes the place, and in the problems pass checks it. Both checks always run, so one chunk
    // can give two problems: an offset of 1002 is off the boundary (1002 % 4 is 2) and may also
    // lie outside the file.
    void Chunk(int32_t offset, BlockKind kind, int64_t record) {
        AddBlock(offset, kind, record);
        if (part_ != Part::Problems) return;
        const std::string what = std::string("the ") + kBlockKindNames[static_cast<int>(kind)] + " chunk" +
                                 (record >= 0 ? " of record " + std::to_string(record) : "");
        if (offset % 4 != 0) Problem(what + " at " + std::to_string(offset) + " is not on a 4-byte boundary");
        Inside(offset, qlx::chunk::kSize, what);
    }

    // Runs alike in two passes: one uses the finished object, the other only the problems that
    // Inside names on the way.
    void Name(int32_t offset, int record) {
        const std::string what = "the name block of record " + std::to_string(record);
        // A head outside the file leaves the record without an entry among the names; it shows up
        // only under the problems.
        if (!Inside(offset, qlx::name::kHeadSize, what)) return;
        const std::vector<uint8_t> head = file_.Read(offset, qlx::name::kHeadSize);
        const int32_t byteCount = qlx::Load32(head.data() + qlx::name::kByteCount);
        const int32_t encoding = qlx::Load32(head.data() + qlx::name::kEncoding);
        Json name = Json::object();
        AddMember(name, "record", Json(record));
        AddMember(name, "offset", Json(offset));
        AddMember(name, "byteCount", Json(byteCount));
        AddMember(name, "encoding", Json(encoding));
        // The declared length must fit the file as a whole, although no more than kMaxShownBytes
        // are read. A name of 5000 bytes shows its first 4096, and "byteCount" still says 5000.
        // Zero or a negative count gives no "text".
        if (byteCount > 0 && Inside(int64_t{offset} + qlx::name::kHeadSize, byteCount, what + "'s bytes")) {
            const std::vector<uint8_t> bytes =
                file_.Read(int64_t{offset} + qlx::name::kHeadSize, std::min(byteCount, kMaxShownBytes));
            // Whatever encoding value is not the ANSI one is shown as UTF-8.
            AddMember(name, "text",
                      Json(encoding == qlx::kNameEncodingAnsi ? Latin1Text(bytes) : Utf8Text(bytes)));
        }
        if (part_ == Part::Names) sink_.Element(name);
    }

    // A string block's head and (part of) its characters.
    Json StringBlock(int32_t offset, bool units, const std::string& what) {
        Json block = Json::object();
        AddMember(block, "offset", Json(offset));
        if (!Inside(offset, qlx::string_block::kHeadSize, what)) return block;
        const std::vector<uint8_t> head = file_.Read(offset, qlx::string_block::kHeadSize);
        const int32_t count = qlx::Load32(head.data() + qlx::string_block::kCount);
        AddMember(block, "count", Json(count));
        // Widened before it is doubled: a count of 2^31 - 1 units makes 4294967294 bytes, which 32
        // bits with a sign could not hold.
        const int64_t bytes = int64_t{count} * (units ? 2 : 1);
        if (count > 0 && Inside(int64_t{offset} + qlx::string_block::kHeadSize, bytes, what + "'s characters")) {
            const std::vector<uint8_t> chars =
                file_.Read(int64_t{offset} + qlx::string_block::kHeadSize, std::min<int64_t>(bytes, kMaxShownBytes));
            // kMaxShownBytes is even, so a cut falls between two units; a long UTF-16 text shows
            // its first 2048.
            AddMember(block, "text", Json(units ? Utf16Text(chars, false) : Latin1Text(chars)));
        }
        return block;
    }

    void Text(int32_t offset, int record) {
        const std::string what = "the text chunk of record " + std::to_string(record);
        // Header and record are required together, because the record follows the header directly;
        // otherwise the chunk gets no entry.
        if (!Inside(offset, qlx::chunk::kSize + qlx::text_record::kSize, what)) return;
        const std::vector<uint8_t> head = file_.Read(offset, qlx::chunk::kSize);
        // The offsets in text_record count from here, behind the chunk header, whereas the offsets
        // stored in the fields count from the start of the file.
        const std::vector<uint8_t> r = file_.Read(int64_t{offset} + qlx::chunk::kSize, qlx::text_record::kSize);
        Json text = Json::object();
        AddMember(text, "record", Json(record));
        AddMember(text, "offset", Json(offset));
        AddMember(text, "chunkKind", Json(qlx::Load32(head.data() + qlx::chunk::kChunkKind)));
        // "textRecord" is filled completely, with its font and real parameters, before "ansiText"
        // and the rest are added to `text`.
        Json& fields = AddMember(text, "textRecord", Json::object());
        AddWords(fields, r, kTextRecordWords, std::size(kTextRecordWords));
        Json& font = AddMember(fields, "font", Json::object());
        AddWords(font, r, kFontWords, std::size(kFontWords));
        for (size_t i = 0; i < std::size(kFontBytes); ++i) {
            AddMember(font, kFontBytes[i], Json(r[qlx::text_record::kFontBytes + i]));
        }
        // The name has a fixed field; Latin1Text ends it at the first zero byte, or takes the
        // whole field when there is none.
        const std::vector<uint8_t> face(r.begin() + qlx::text_record::kFaceName,
                                        r.begin() + qlx::text_record::kFaceName + qlx::text_record::kFaceNameBytes);
        AddMember(font, "faceName", Json(Latin1Text(face)));
        Json& reals = AddMember(fields, "realParams", Json::array());
        // Six doubles, eight bytes apart, the last one starting at kRealParams + 40.
        for (int i = 0; i < 6; ++i) reals.push_back(JsonDouble(qlx::LoadDouble(r.data() + qlx::text_record::kRealParams + 8 * i)));
        const int32_t ansi = qlx::Load32(r.data() + qlx::text_record::kAnsiTextOffset);
        if (ansi != 0) AddMember(text, "ansiText", StringBlock(ansi, false, what + "'s ANSI text"));
        const int32_t extraOffset = qlx::Load32(r.data() + qlx::text_record::kExtraOffset);
        // The UTF-16 text is reached only through this block, so when it is absent or outside the
        // file, "unicodeText" is missing too.
        if (extraOffset != 0 && Inside(extraOffset, qlx::text_extra::kSize, what + "'s extra block")) {
            const std::vector<uint8_t> e = file_.Read(extraOffset, qlx::text_extra::kSize);
            Json& extra = AddMember(text, "textExtra", Json::object());
            AddMember(extra, "offset", Json(extraOffset));
            AddWords(extra, e, kExtraWords, std::size(kExtraWords));
            // The face name takes the space up to the next field. It is stored big-endian, unlike
            // the UTF-16 text itself, which StringBlock reads low byte first.
            const std::vector<uint8_t> unicodeFace(e.begin() + qlx::text_extra::kUnicodeFaceName,
                                                   e.begin() + qlx::text_extra::kReserved80);
            AddMember(extra, "unicodeFaceName", Json(Utf16Text(unicodeFace, true)));
            const int32_t unicode = qlx::Load32(e.data() + qlx::text_extra::kUnicodeTextOffset);
            if (unicode != 0) AddMember(text, "unicodeText", StringBlock(unicode, true, what + "'s UTF-16 text"));
        }
        if (part_ == Part::Texts) sink_.Element(text);
    }

    const RawFile& file_;
    StructureSink& sink_;
    int32_t bitsPerPixel_ = 0;
    int32_t composite_ = 0;
    int64_t records_ = 0;
    // The pass in progress; set before each Walk and tested wherever something could be handed to
    // the sink.
    Part part_ = Part::Directory;
    std::vector<BlockPlace> places_;
};

// Objects of scalars inside arrays (records, blocks) take one line each, "key=value" apart.
void AppendText(std::string& out, const Json& value, const std::string& key, int depth) {
    const std::string indent(2 * static_cast<size_t>(depth), ' ');
    // The one-line form is for array elements, whose keys look like "[0]". The header is also an
    // object of scalars, but its key has no bracket, so it takes one line per member.
    const bool flat = value.is_object() && !key.empty() && key[0] == '[' &&
                      std::all_of(value.begin(), value.end(), [](const Json& member) { return member.is_primitive(); });
    if (flat) {
        out += indent + key;
        for (const auto& member : value.items()) out += " " + member.key() + "=" + JsonScalarText(member.value());
        out += "\n";
    } else if (value.is_object()) {
        out += indent + key + "\n";
        for (const auto& member : value.items()) AppendText(out, member.value(), member.key(), depth + 1);
    } else if (value.is_array()) {
        // The elements get their index as key, which is what lets the next call recognise them as
        // array elements.
        out += indent + key + (value.empty() ? "  (none)\n" : "\n");
        for (size_t i = 0; i < value.size(); ++i) AppendText(out, value[i], "[" + std::to_string(i) + "]", depth + 1);
    } else {
        out += indent + key + "  " + JsonScalarText(value) + "\n";
    }
}

// The dump as indented text, written as it comes.
class TextSink : public StructureSink {
public:
    // `out` is the buffer for both uses. With a file it is emptied into it after each item;
    // without one the text collects in it for the caller.
    explicit TextSink(std::string& out, FILE* file = nullptr) : out_(out), file_(file) {}

    void Member(const std::string& key, const Json& value) override {
        AppendText(out_, value, key, 0);
        Flush();
    }
    void BeginArray(const std::string& key) override {
        // Nothing is written yet: the heading depends on whether an element follows. Element
        // writes it before the first one, and EndArray writes it with "(none)" when there was
        // none.
        key_ = key;
        count_ = 0;
    }
    void Element(const Json& value) override {
        if (count_ == 0) out_ += key_ + "\n";
        AppendText(out_, value, "[" + std::to_string(count_++) + "]", 1);
        Flush();
    }
    // As AppendText writes an object of scalars in an array.
    void Element(const FlatObject& object) override {
        if (count_ == 0) out_ += key_ + "\n";
        out_ += "  [" + std::to_string(count_++) + "]";
        for (const auto& [key, text] : object.members()) out_.append(" ").append(key).append("=").append(text);
        out_ += "\n";
        Flush();
    }
    void EndArray() override {
        if (count_ == 0) out_ += key_ + "  (none)\n";
        Flush();
    }

private:
    void Flush() {
        if (file_ == nullptr) return;
        // Clearing after the write keeps an item from being written twice and the buffer no longer
        // than one item.
        std::fputs(out_.c_str(), file_);
        out_.clear();
    }

    std::string& out_;
    FILE* file_;
    std::string key_;
    size_t count_ = 0;
};

// The dump as JSON text, written as it comes: the same text as JsonText of the whole tree.
class JsonSink : public StructureSink {
public:
    explicit JsonSink(FILE* file) : file_(file) {}

    void Member(const std::string& key, const Json& value) override {
        Write(Separator() + "  " + JsonScalarText(Json(key)) + ": " + Indented(value, "  "));
    }
    void BeginArray(const std::string& key) override {
        Write(Separator() + "  " + JsonScalarText(Json(key)) + ": [");
        count_ = 0;
    }
    void Element(const Json& value) override {
        Write(std::string(count_++ == 0 ? "\n" : ",\n") + "    " + Indented(value, "    "));
    }
    // As JsonText writes an object of scalars, two levels in.
    void Element(const FlatObject& object) override {
        // The comma goes before an element and not after it, since a streaming writer does not
        // know whether another will follow. The members below work the same way.
        std::string text = count_++ == 0 ? "\n    {" : ",\n    {";
        const char* separator = "\n      \"";
        for (const auto& [key, value] : object.members()) {
            text.append(separator).append(key).append("\": ").append(value);
            separator = ",\n      \"";
        }
        text += object.members().empty() ? "}" : "\n    }";
        Write(text);
    }
    // An empty array closes on its own line as "[]"; otherwise the bracket goes on a new line
    // under its key.
    void EndArray() override { Write(count_ == 0 ? "]" : "\n  ]"); }
    // To be called once, after the last array: nothing else closes the outer object. Without any
    // member it writes "{}", as no opening brace has been written.
    void Finish() { Write(members_ == 0 ? "{}\n" : "\n}\n"); }

private:
    // Opens the object on its first call and separates members on later ones, so it must be called
    // exactly once for each member or array.
    std::string Separator() { return members_++ == 0 ? "{\n" : ",\n"; }

    // `value` as JsonText writes it, each line after the first behind `indent`.
    static std::string Indented(const Json& value, const std::string& indent) {
        std::string text = JsonText(value);
        // JsonText ends with a newline, which would stand before the comma or bracket that follows
        // here.
        text.pop_back();
        std::string out;
        out.reserve(text.size() + text.size() / 8);
        for (size_t at = 0; at < text.size();) {
            // When no newline is left, find returns npos and min turns it into the text's length;
            // append then stops at the end by itself, although one more character is asked for.
            const size_t end = std::min(text.find('\n', at), text.size());
            if (at != 0) out += indent;
            out.append(text, at, end + 1 - at);
            at = end + 1;
        }
        return out;
    }

    void Write(const std::string& text) { std::fputs(text.c_str(), file_); }

    FILE* file_;
    size_t members_ = 0;
    size_t count_ = 0;
};

// The dump as a tree.
class TreeSink : public StructureSink {
public:
    // Whatever the tree held before is dropped, even if no member follows.
    explicit TreeSink(Json& tree) : tree_(tree) { tree_ = Json::object(); }
    void Member(const std::string& key, const Json& value) override { tree_[key] = value; }
    // Points into the tree and is used until the array ends; elements must arrive before another
    // member is added.
    void BeginArray(const std::string& key) override { array_ = &(tree_[key] = Json::array()); }
    void Element(const Json& value) override { array_->push_back(value); }
    void EndArray() override {}

private:
    Json& tree_;
    Json* array_ = nullptr;
};

}  // namespace

// The members are kept as JSON text, so each is parsed back into a value; text that is not valid
// JSON would throw.
Json FlatObject::ToJson() const {
    Json object = Json::object();
    for (const auto& [key, text] : members_) object.emplace(key, Json::parse(text));
    return object;
}

// Opening the file is the one failure reported as false. It comes before the first call to the
// sink, so the sink has then received nothing.
bool DumpStructure(const std::string& path, StructureSink& sink, std::string& error) {
    RawFile raw;
    if (!raw.Open(path, error)) return false;
    Dumper(raw, sink).Run(path);
    return true;
}

// The sink is constructed before the file is opened, so after a failure `tree` is an empty object
// and not its former value.
bool DumpStructure(const std::string& path, Json& tree, std::string& error) {
    TreeSink sink(tree);
    return DumpStructure(path, sink, error);
}

bool WriteStructure(const std::string& path, bool json, FILE* out, std::string& error) {
    RawFile raw;
    if (!raw.Open(path, error)) return false;
    if (json) {
        JsonSink sink(out);
        Dumper(raw, sink).Run(path);
        sink.Finish();
    } else {
        // Holds one item at a time, as the sink writes it out after each.
        std::string pending;
        TextSink sink(pending, out);
        Dumper(raw, sink).Run(path);
    }
    return true;
}

// Replays the tree as the calls a Dumper would make: arrays go through BeginArray, Element and
// EndArray, and anything else through Member. No file is given, so the whole text gathers in
// `out`.
std::string StructureText(const Json& tree) {
    std::string out;
    TextSink sink(out);
    for (const auto& member : tree.items()) {
        if (!member.value().is_array()) {
            sink.Member(member.key(), member.value());
            continue;
        }
        sink.BeginArray(member.key());
        for (const Json& element : member.value()) sink.Element(element);
        sink.EndArray();
    }
    return out;
}

}  // namespace qlxhost
