#include "host/files/dump.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "format/bytes.h"
#include "format/container.h"
#include "format/text_blocks.h"
#include "host/files/file_system.h"
#include "driver/utf.h"

namespace qlxhost {

using qlxdriver::AppendUtf8;
using qlxdriver::Utf16FromUtf8;
using qlxdriver::Utf8FromUtf16;

namespace {

// Name and text bytes shown at most; the rest is counted, not printed.
constexpr int32_t kMaxShownBytes = 4096;
// The bytes of an embedded JPEG searched for its frame header (its markers come first).
constexpr int64_t kMaxJpegHeadBytes = 65536;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

class RawFile {
public:
    RawFile(FILE* file, int64_t size) : file_(file), size_(size) {}

    int64_t size() const { return size_; }

    // Up to `count` bytes at `offset`; fewer at the end of the file.
    std::vector<uint8_t> Read(int64_t offset, int64_t count) const {
        std::vector<uint8_t> bytes;
        if (offset < 0 || offset >= size_ || count <= 0) return bytes;
        bytes.resize(static_cast<size_t>(std::min(count, size_ - offset)));
        if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) return {};
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file_));
        return bytes;
    }

private:
    FILE* file_;
    int64_t size_;
};

// Adds a member to an object and returns the new member.
Json& AddMember(Json& object, const std::string& key, Json value) {
    object[key] = std::move(value);
    return object[key];
}

struct Word {
    const char* key;
    int offset;
};

// The fields of a record of 32-bit words, as members of `object`.
void AddWords(Json& object, const std::vector<uint8_t>& bytes, const Word* words, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        AddMember(object, words[i].key, Json(qlx::Load32(bytes.data() + words[i].offset)));
    }
}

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

const Word kTextRecordWords[] = {
    {"recordSize", qlx::text_record::kRecordSize}, {"ansiTextOffset", qlx::text_record::kAnsiTextOffset},
    {"wholeParam", qlx::text_record::kWholeParam}, {"textParam1", qlx::text_record::kTextParam1},
    {"modeBits", qlx::text_record::kModeBits},     {"textParam4", qlx::text_record::kTextParam4},
    {"textParam5", qlx::text_record::kTextParam5}, {"textParam8", qlx::text_record::kTextParam8},
    {"textParam9", qlx::text_record::kTextParam9}, {"textParam6", qlx::text_record::kTextParam6},
    {"textParam7", qlx::text_record::kTextParam7}, {"textParam3", qlx::text_record::kTextParam3},
    {"textParam2", qlx::text_record::kTextParam2}, {"extraOffset", qlx::text_record::kExtraOffset},
};

const Word kFontWords[] = {
    {"height", qlx::text_record::kFont},         {"width", qlx::text_record::kFont + 4},
    {"escapement", qlx::text_record::kFont + 8}, {"orientation", qlx::text_record::kFont + 12},
    {"weight", qlx::text_record::kFont + 16},
};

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
    std::string out;
    for (uint8_t b : bytes) {
        if (b == 0) break;
        AppendUtf8(out, b);
    }
    return out;
}

std::string Utf8Text(const std::vector<uint8_t>& bytes) {
    const auto end = std::find(bytes.begin(), bytes.end(), 0);
    return Utf8FromUtf16(Utf16FromUtf8(std::string(bytes.begin(), end)));
}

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

class Dumper {
public:
    Dumper(const RawFile& file, Json& tree) : file_(file), tree_(tree) {}

    void Run(const std::string& path, const std::vector<uint8_t>& head) {
        tree_ = Json::object();
        AddMember(tree_, "file", Json(path));
        AddMember(tree_, "size", Json(file_.size()));
        Json& header = AddMember(tree_, "header", Json::object());
        AddMember(header, "signature", Json(std::string(head.begin(), head.begin() + 4)));
        AddWords(header, head, kHeaderWords, std::size(kHeaderWords));
        bitsPerPixel_ = qlx::Load32(head.data() + qlx::header::kBitsPerPixel);
        blocks_ = Json::array();
        names_ = Json::array();
        texts_ = Json::array();
        problems_ = Json::array();
        AddBlock(0, "header", -1);
        Directory(qlx::Load32(head.data() + qlx::header::kLayerCount));
        const int32_t composite = qlx::Load32(head.data() + qlx::header::kCompositeOffset);
        if (composite != 0) Chunk(composite, "merged image", -1);
        std::stable_sort(blocks_.begin(), blocks_.end(), [](const Json& a, const Json& b) {
            return a.at("offset").get<int64_t>() < b.at("offset").get<int64_t>();
        });
        AddMember(tree_, "blocks", std::move(blocks_));
        AddMember(tree_, "names", std::move(names_));
        AddMember(tree_, "textChunks", std::move(texts_));
        AddMember(tree_, "problems", std::move(problems_));
    }

private:
    void Problem(const std::string& what) { problems_.push_back(Json(what)); }

    // Whether `count` bytes at `offset` lie inside the file; names the problem when not.
    bool Inside(int64_t offset, int64_t count, const std::string& what) {
        if (offset >= 0 && offset + count <= file_.size()) return true;
        Problem(what + " at " + std::to_string(offset) + " (" + std::to_string(count) +
                " bytes) lies outside the file of " + std::to_string(file_.size()) + " bytes");
        return false;
    }

    Json& AddBlock(int64_t offset, const std::string& kind, int record) {
        Json block = Json::object();
        AddMember(block, "offset", Json(offset));
        AddMember(block, "kind", Json(kind));
        if (record >= 0) AddMember(block, "record", Json(record));
        blocks_.push_back(std::move(block));
        return blocks_.back();
    }

    void Directory(int32_t layerCount) {
        Json directory = Json::array();
        const int64_t fit = std::max<int64_t>(0, (file_.size() - qlx::kDirectoryOffset) / qlx::record::kSize);
        const int64_t count = std::min<int64_t>(std::max(layerCount, 0), fit);
        if (layerCount > count) {
            Problem("the header counts " + std::to_string(layerCount) + " records; the file holds " +
                    std::to_string(count));
        }
        if (count > 0) {
            Json& block = AddBlock(qlx::kDirectoryOffset, "directory", -1);
            AddMember(block, "records", Json(count));
        }
        const std::vector<uint8_t> all = file_.Read(qlx::kDirectoryOffset, count * qlx::record::kSize);
        for (int64_t i = 0; i < count; ++i) {
            const std::vector<uint8_t> bytes(all.begin() + i * qlx::record::kSize,
                                             all.begin() + (i + 1) * qlx::record::kSize);
            Json record = Json::object();
            AddMember(record, "index", Json(i));
            AddWords(record, bytes, kRecordWords, std::size(kRecordWords));
            directory.push_back(std::move(record));
            Record(static_cast<int>(i), bytes);
        }
        AddMember(tree_, "directory", std::move(directory));
    }

    void Record(int index, const std::vector<uint8_t>& bytes) {
        const bool halves = qlx::IsSixteenBitDocument(bitsPerPixel_);
        const int32_t image = qlx::Load32(bytes.data() + qlx::record::kImageOffset);
        if (image != 0)
            Chunk(image,
                  !halves      ? "layer image"
                  : index == 0 ? "high bytes"
                  : index == 1 ? "low bytes"
                               : "unused image",
                  index);
        if (halves) return;
        const int32_t name = qlx::Load32(bytes.data() + qlx::record::kNameOffset);
        const int32_t mask = qlx::Load32(bytes.data() + qlx::record::kMaskOffset);
        const int32_t text = qlx::Load32(bytes.data() + qlx::record::kTextOffset);
        if (name != 0) Name(name, index);
        if (mask != 0) Chunk(mask, "mask", index);
        if (text != 0) Text(text, index);
    }

    void Name(int32_t offset, int record) {
        AddBlock(offset, "name", record);
        const std::string what = "the name block of record " + std::to_string(record);
        if (!Inside(offset, qlx::name::kHeadSize, what)) return;
        const std::vector<uint8_t> head = file_.Read(offset, qlx::name::kHeadSize);
        const int32_t byteCount = qlx::Load32(head.data() + qlx::name::kByteCount);
        const int32_t encoding = qlx::Load32(head.data() + qlx::name::kEncoding);
        Json name = Json::object();
        AddMember(name, "record", Json(record));
        AddMember(name, "offset", Json(offset));
        AddMember(name, "byteCount", Json(byteCount));
        AddMember(name, "encoding", Json(encoding));
        if (byteCount > 0 && Inside(int64_t{offset} + qlx::name::kHeadSize, byteCount, what + "'s bytes")) {
            const std::vector<uint8_t> bytes =
                file_.Read(int64_t{offset} + qlx::name::kHeadSize, std::min(byteCount, kMaxShownBytes));
            AddMember(name, "text",
                      Json(encoding == qlx::kNameEncodingAnsi ? Latin1Text(bytes) : Utf8Text(bytes)));
        }
        names_.push_back(std::move(name));
    }

    // What the embedded image behind a chunk header looks like, from its first bytes only.
    std::string Embedded(int64_t start) {
        const std::vector<uint8_t> b = file_.Read(start, 26);
        if (b.size() >= 26 && std::equal(std::begin(kPngSignature), std::end(kPngSignature), b.begin())) {
            const auto big = [&](int at) {
                return static_cast<uint32_t>(b[at] << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]);
            };
            return "PNG " + std::to_string(big(16)) + " x " + std::to_string(big(20)) + ", " + std::to_string(b[24]) +
                   "-bit, colour type " + std::to_string(b[25]);
        }
        if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return JpegFrame(start);
        return "unknown data";
    }

    // "JPEG W x H, N components, baseline|progressive" from the frame header, found by walking the
    // markers of the first bytes; "JPEG" alone when they hold none.
    std::string JpegFrame(int64_t start) {
        const std::vector<uint8_t> b = file_.Read(start, kMaxJpegHeadBytes);
        size_t at = 2;
        while (at + 4 <= b.size() && b[at] == 0xFF) {
            const uint8_t marker = b[at + 1];
            const size_t length = static_cast<size_t>(b[at + 2] << 8 | b[at + 3]);
            const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
            if (frame && at + 10 <= b.size()) {
                const int height = b[at + 5] << 8 | b[at + 6];
                const int width = b[at + 7] << 8 | b[at + 8];
                const int components = b[at + 9];
                const bool progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
                return "JPEG " + std::to_string(width) + " x " + std::to_string(height) + ", " +
                       std::to_string(components) + (components == 1 ? " component, " : " components, ") +
                       (progressive ? "progressive" : marker == 0xC0 ? "baseline" : "sequential");
            }
            if (marker == 0xDA || length < 2) break;
            at += 2 + length;
        }
        return "JPEG";
    }

    void Chunk(int32_t offset, const std::string& kind, int record) {
        Json& block = AddBlock(offset, kind, record);
        const std::string what = "the " + kind + " chunk" + (record >= 0 ? " of record " + std::to_string(record) : "");
        if (offset % 4 != 0) Problem(what + " at " + std::to_string(offset) + " is not on a 4-byte boundary");
        if (!Inside(offset, qlx::chunk::kSize, what)) return;
        const std::vector<uint8_t> head = file_.Read(offset, qlx::chunk::kSize);
        AddMember(block, "headerSize", Json(qlx::Load32(head.data() + qlx::chunk::kHeaderSize)));
        AddMember(block, "chunkKind", Json(qlx::Load32(head.data() + qlx::chunk::kChunkKind)));
        AddMember(block, "embedded", Json(Embedded(int64_t{offset} + qlx::chunk::kSize)));
    }

    // A string block's head and (part of) its characters.
    Json StringBlock(int32_t offset, bool units, const std::string& what) {
        Json block = Json::object();
        AddMember(block, "offset", Json(offset));
        if (!Inside(offset, qlx::string_block::kHeadSize, what)) return block;
        const std::vector<uint8_t> head = file_.Read(offset, qlx::string_block::kHeadSize);
        const int32_t count = qlx::Load32(head.data() + qlx::string_block::kCount);
        AddMember(block, "count", Json(count));
        const int64_t bytes = int64_t{count} * (units ? 2 : 1);
        if (count > 0 && Inside(int64_t{offset} + qlx::string_block::kHeadSize, bytes, what + "'s characters")) {
            const std::vector<uint8_t> chars =
                file_.Read(int64_t{offset} + qlx::string_block::kHeadSize, std::min<int64_t>(bytes, kMaxShownBytes));
            AddMember(block, "text", Json(units ? Utf16Text(chars, false) : Latin1Text(chars)));
        }
        return block;
    }

    void Text(int32_t offset, int record) {
        Json& block = AddBlock(offset, "text", record);
        const std::string what = "the text chunk of record " + std::to_string(record);
        if (!Inside(offset, qlx::chunk::kSize + qlx::text_record::kSize, what)) return;
        const std::vector<uint8_t> head = file_.Read(offset, qlx::chunk::kSize);
        AddMember(block, "chunkKind", Json(qlx::Load32(head.data() + qlx::chunk::kChunkKind)));
        const std::vector<uint8_t> r = file_.Read(int64_t{offset} + qlx::chunk::kSize, qlx::text_record::kSize);
        Json text = Json::object();
        AddMember(text, "record", Json(record));
        AddMember(text, "offset", Json(offset));
        AddMember(text, "chunkKind", Json(qlx::Load32(head.data() + qlx::chunk::kChunkKind)));
        Json& fields = AddMember(text, "textRecord", Json::object());
        AddWords(fields, r, kTextRecordWords, std::size(kTextRecordWords));
        Json& font = AddMember(fields, "font", Json::object());
        AddWords(font, r, kFontWords, std::size(kFontWords));
        for (size_t i = 0; i < std::size(kFontBytes); ++i) {
            AddMember(font, kFontBytes[i], Json(r[qlx::text_record::kFontBytes + i]));
        }
        const std::vector<uint8_t> face(r.begin() + qlx::text_record::kFaceName,
                                        r.begin() + qlx::text_record::kFaceName + qlx::text_record::kFaceNameBytes);
        AddMember(font, "faceName", Json(Latin1Text(face)));
        Json& reals = AddMember(fields, "realParams", Json::array());
        for (int i = 0; i < 6; ++i) reals.push_back(JsonDouble(qlx::LoadDouble(r.data() + qlx::text_record::kRealParams + 8 * i)));
        const int32_t ansi = qlx::Load32(r.data() + qlx::text_record::kAnsiTextOffset);
        if (ansi != 0) AddMember(text, "ansiText", StringBlock(ansi, false, what + "'s ANSI text"));
        const int32_t extraOffset = qlx::Load32(r.data() + qlx::text_record::kExtraOffset);
        if (extraOffset != 0 && Inside(extraOffset, qlx::text_extra::kSize, what + "'s extra block")) {
            const std::vector<uint8_t> e = file_.Read(extraOffset, qlx::text_extra::kSize);
            Json& extra = AddMember(text, "textExtra", Json::object());
            AddMember(extra, "offset", Json(extraOffset));
            AddWords(extra, e, kExtraWords, std::size(kExtraWords));
            const std::vector<uint8_t> unicodeFace(e.begin() + qlx::text_extra::kUnicodeFaceName,
                                                   e.begin() + qlx::text_extra::kReserved80);
            AddMember(extra, "unicodeFaceName", Json(Utf16Text(unicodeFace, true)));
            const int32_t unicode = qlx::Load32(e.data() + qlx::text_extra::kUnicodeTextOffset);
            if (unicode != 0) AddMember(text, "unicodeText", StringBlock(unicode, true, what + "'s UTF-16 text"));
        }
        texts_.push_back(std::move(text));
    }

    const RawFile& file_;
    Json& tree_;
    int32_t bitsPerPixel_ = 0;
    Json blocks_, names_, texts_, problems_;
};

// Objects of scalars inside arrays (records, blocks) take one line each, "key=value" apart.
void AppendText(std::string& out, const Json& value, const std::string& key, int depth) {
    const std::string indent(2 * static_cast<size_t>(depth), ' ');
    const bool flat = value.is_object() && !key.empty() && key[0] == '[' &&
                      std::all_of(value.begin(), value.end(), [](const Json& member) { return member.is_primitive(); });
    if (flat) {
        out += indent + key;
        for (const auto& member : value.items()) out += " " + member.key() + "=" + JsonScalarText(member.value());
        out += "\n";
    } else if (value.is_object()) {
        if (!key.empty()) out += indent + key + "\n";
        for (const auto& member : value.items())
            AppendText(out, member.value(), member.key(), key.empty() ? depth : depth + 1);
    } else if (value.is_array()) {
        out += indent + key + (value.empty() ? "  (none)\n" : "\n");
        for (size_t i = 0; i < value.size(); ++i) AppendText(out, value[i], "[" + std::to_string(i) + "]", depth + 1);
    } else {
        out += indent + key + "  " + JsonScalarText(value) + "\n";
    }
}

}  // namespace

bool DumpStructure(const std::string& path, Json& tree, std::string& error) {
    const int64_t size = SizeOfFile(path);
    if (size < 0) {
        error = KindOfPath(path) == PathKind::Folder ? "is a folder" : "cannot open: " + LastSystemError();
        return false;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) {
        error = "cannot open: " + LastSystemError();
        return false;
    }
    if (size > INT32_MAX) {
        error = "larger than a QLX document can be";
        return false;
    }
    RawFile raw(file.get(), size);
    const std::vector<uint8_t> head = raw.Read(0, qlx::header::kSize);
    if (head.size() < static_cast<size_t>(qlx::header::kSize) ||
        qlx::LoadU32(head.data() + qlx::header::kSignature) != qlx::kSignatureValue) {
        error = size == 0 ? "empty file, not a QLX document" : "not a QLX document: no QLX header at its start";
        return false;
    }
    Dumper(raw, tree).Run(path, head);
    return true;
}

std::string StructureText(const Json& tree) {
    std::string out;
    AppendText(out, tree, "", 0);
    return out;
}

}  // namespace qlxhost
