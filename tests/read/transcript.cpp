/*
 * Drives one Reader through a full host session and turns each step into a short piece of text. A
 * failed open ends the transcript at once, but a page that fails to start is noted and the walk
 * goes on, with its properties and EndPage still called. The order of the steps matters, because
 * each one works on the state the last one left in the session.
 */
#include "tests/read/transcript.h"

#include <algorithm>
#include <cstring>

#include "platform/pltfm/zelPltfm.h"
#include "tests/read/reader.h"

namespace qlxread {
namespace {

// The caller's step has already run when the error code is read here, so the code belongs to that
// step.
std::string Outcome(int32_t result, const Reader& r) {
    return result != 0 ? std::to_string(result) : "0/" + std::to_string(r.Error());
}

// Works unit by unit, so a character made of two surrogates gives two question marks.
std::string Ascii(const std::u16string& text) {
    std::string out;
    for (char16_t unit : text) out += unit < 128 ? static_cast<char>(unit) : '?';
    return out;
}

// Planes for images this large are not worth a test machine's memory: of those only the first
// rows are read, which is where a document that declares a huge image in a few bytes fails.
constexpr int64_t kLargestPlanes = int64_t{64} << 20;
constexpr int32_t kFirstRows = 5;

// The product is computed in 64 bits, since declared sizes can overflow 32. Above 67108864 bytes
// only a copy of the page is shortened, and the prefix marks the partial read.
std::string ReadRowsOf(Reader& r, const PageInfo& page, int32_t sampleBytes) {
    PageInfo wanted = page;
    std::string prefix;
    if (static_cast<int64_t>(page.rowBytes) * (page.bottom - page.top) * page.channelCount > kLargestPlanes) {
        wanted.bottom = wanted.top + kFirstRows;
        prefix = "first:";
    }
    Planes planes(wanted, sampleBytes);
    return prefix + (ReadAll(r, planes, kFirstRows) ? "1" : "0/" + std::to_string(r.Error()));
}

// Reports the current layer's properties; the text block, when one comes, is the host's to free.
std::string Properties(Reader& r, const std::string& key) {
    Reports reports;
    int32_t result = r.EnumProperties(&reports);
    std::string out = key + "=" + std::to_string(result) + "/" + std::to_string(reports.calls.size());
    if (reports.calls.size() == 3) {
        TextLayerInfo info;
        std::memcpy(&info, reports.calls[2].value.data(), sizeof info);
        // Drops the five letters of "props", so "props2" labels its text "text2". Keys need at
        // least five characters.
        out += " text" + key.substr(5) + "=" + std::to_string(info.textLength) + ":";
        // A dash means no block at all; an empty text prints nothing after the colon.
        if (info.text == 0) return out + "-";
        out += Ascii(Units(static_cast<const uint16_t*>(zelHeapLock(0, info.text, 0))));
        zelHeapUnlock(0, info.text, 0);
        zelHeapFree(0, info.text);
    }
    return out;
}

}  // namespace

std::string ReadEverything(const std::vector<uint8_t>& bytes) {
    Reader r(bytes);
    if (r.session() == nullptr) return "no session";
    int32_t opened = r.Open();
    std::string out = "open=" + Outcome(opened, r);
    if (opened == 0) return out;
    int32_t sampleBytes = r.info().bitsPerChannel == 16 ? 2 : 1;
    int32_t pages = std::min(r.info().pageCount, 4);
    for (int32_t i = 0; i < pages; ++i) {
        std::string n = std::to_string(i);
        PageInfo page{};
        int32_t started = r.StartPage(&page);
        out += " page" + n + "=" + Outcome(started, r);
        if (started == 1) {
            out += " name" + n + "=" + Ascii(Units(page.name));
            out += " rows" + n + "=" + ReadRowsOf(r, page, sampleBytes);
        }
        out += " " + Properties(r, "props" + n);
        out += " end" + n + "=" + Outcome(r.EndPage(), r);
    }
    PageInfo page{};
    out += " past=" + Outcome(r.StartPage(&page), r);
    out += " " + Properties(r, "pastprops");
    int32_t started = r.StartImage(&page);
    out += " image=" + Outcome(started, r);
    if (started == 1) out += " rows=" + ReadRowsOf(r, page, sampleBytes);
    out += " end=" + Outcome(r.EndPage(), r);
    return out;
}

}  // namespace qlxread
