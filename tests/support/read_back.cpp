/*
 * Compares what a reading session delivered with what the plan asked for and reports the first
 * value that differs. One Differences object passes through the document's description, then each
 * layer, then the merged image. A mismatch does not stop the checks, but later ones are dropped,
 * so the order of the checks decides what is reported. Expected samples are made again from the
 * plan's seeds, and expected settings are first put through the changes a save makes to them, such
 * as masked bits, a cut name or a truncated number.
 */
#include "tests/support/read_back.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "format/units.h"
#include "platform/pcmac/ZelPCMac.h"

namespace qlxfuzz {
namespace {

// What a resolution reads back as when the plan leaves it negative, that is, unset.
constexpr int32_t kDefaultDpi = 200;
// Counted without the closing zero, as strlen counts.
constexpr size_t kMostNameBytesKept = 254;  // the longest UTF-8 name a reader takes back

// Keeps the first mismatch only. An empty text means that nothing differed, which works because a
// recorded difference always contains at least ": have ".
class Differences {
public:
    // Both sides are widened to 64 bits, so bools, bytes and signed or unsigned fields compare by
    // value and print as numbers.
    void Expect(const std::string& what, int64_t have, int64_t want) {
        if (first_.empty() && have != want)
            first_ = what + ": have " + std::to_string(have) + ", want " + std::to_string(want);
    }
    void ExpectSame(const std::string& what, const std::vector<uint8_t>& have, const std::vector<uint8_t>& want) {
        if (!first_.empty()) return;
        Expect(what + " size", static_cast<int64_t>(have.size()), static_cast<int64_t>(want.size()));
        // A size mismatch has just filled first_, so the loop does not start and want[i] stays in
        // range. The same test ends the loop at the first differing byte.
        for (size_t i = 0; i < have.size() && first_.empty(); ++i) Expect(what + " byte " + std::to_string(i), have[i], want[i]);
    }
    const std::string& first() const { return first_; }

private:
    std::string first_;
};

// Copies units up to the first zero, or `most` units when there is none, so an unterminated buffer
// is not read past its end. The units 65, 66, 0, 67 give 65, 66.
std::vector<uint16_t> BeforeZero(const uint16_t* units, size_t most) {
    size_t n = 0;
    while (n < most && units[n] != 0) ++n;
    return std::vector<uint16_t>(units, units + n);
}

// The name a reader must give for `planned`: all of it when its UTF-8 form fits what a reader
// takes, nothing when it has no UTF-8 form. A longer one is cut: then only a prefix comes back.
void CheckName(Differences& d, const std::string& what, const std::vector<uint16_t>& planned, const uint16_t* read) {
    // The planned name is laid into a zero-filled buffer of the full size, so it must have no more
    // than kNameUnits units; VisitLayer keeps it one below that.
    std::vector<uint16_t> source(kNameUnits, 0);
    std::copy(planned.begin(), planned.end(), source.begin());
    // A zero unit inside the planned name ends it here too: 'A', 0, 'B' is expected back as "A".
    std::vector<uint16_t> want = BeforeZero(source.data(), kNameUnits - 1);
    std::vector<uint16_t> have = BeforeZero(read, kNameUnits);
    // The converter gets only a pointer, so the zero that ends the name is added for the call and
    // taken off again before the comparison.
    want.push_back(0);
    char* utf8 = Zel0UTF8FromUTF16(want.data());
    want.pop_back();
    // The length has to be taken before the converted text is released.
    size_t bytes = utf8 != nullptr ? std::strlen(utf8) : 0;
    Zel0UTFRelease(utf8);
    if (utf8 == nullptr) want.clear();
    if (bytes > kMostNameBytesKept) {
        // The sizes are compared first because std::equal reads have.size() units from `want`.
        // Where the cut falls is not checked: 100 characters of three bytes make 300 bytes, and
        // any leading part of them passes, even an empty one.
        bool prefix = have.size() <= want.size() && std::equal(have.begin(), have.end(), want.begin());
        d.Expect(what + " is a prefix of the name", prefix, true);
        return;
    }
    d.Expect(what + " units", static_cast<int64_t>(have.size()), static_cast<int64_t>(want.size()));
    for (size_t i = 0; i < have.size() && i < want.size(); ++i) d.Expect(what + " unit " + std::to_string(i), have[i], want[i]);
}

// The whole parameter as the file keeps it: its 64-bit truncation's low 32 bits, 0 for what no
// 64-bit integer holds.
double StoredWholeParam(double value) {
    // NaN fails both comparisons and so gives 0 as well. The upper bound is exclusive because 2^63
    // is itself a double that int64_t cannot hold, and casting such a value would be undefined.
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return 0;
    // The steps through unsigned types keep the low 32 bits: 4294967297.0 gives 1, 2147483648.0
    // gives -2147483648, and -1.9 is truncated to -1.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(value))));
}

// Settings are compared only when the plan has a text and the layer reported one. If just one of
// them does, the first check has already recorded it.
void CheckText(Differences& d, const std::string& what, const TextPlan& text, const ImageRead& image) {
    d.Expect(what + " reported", image.hasText, text.present);
    if (!text.present || !image.hasText) return;
    TextLayerInfo want;
    // The plan keeps the record as plain bytes taken from an input, so it is copied into a real
    // structure rather than read in place.
    std::memcpy(&want, text.record.data(), sizeof want);
    const TextLayerInfo& have = image.text;
    const TextFont& hf = have.font;
    const TextFont& wf = want.font;
    // Each pair is the value read and the value wanted. A difference is reported by its position
    // in this table, counted from 0, so reordering the rows changes what a message refers to.
    const int64_t fonts[][2] = {{hf.height, wf.height}, {hf.width, wf.width}, {hf.escapement, wf.escapement},
                                {hf.orientation, wf.orientation}, {hf.weight, wf.weight}, {hf.italic, wf.italic},
                                {hf.underline, wf.underline}, {hf.strikeOut, wf.strikeOut}, {hf.charSet, wf.charSet},
                                {hf.outPrecision, wf.outPrecision}, {hf.clipPrecision, wf.clipPrecision},
                                {hf.quality, wf.quality}, {hf.pitchAndFamily, wf.pitchAndFamily}};
    for (size_t i = 0; i < std::size(fonts); ++i) d.Expect(what + " font field " + std::to_string(i), fonts[i][0], fonts[i][1]);
    // The face name ends within its 32 units; an empty one leaves nothing behind its zero unit.
    uint16_t face[32];
    std::memcpy(face, wf.faceName, sizeof face);
    face[31] = 0;
    // Only an empty name clears the rest. Behind the zero of a name that is not empty, the planned
    // units are expected back unchanged, as all 32 are compared.
    if (face[0] == 0) std::memset(face, 0, sizeof face);
    for (int i = 0; i < 32; ++i) d.Expect(what + " face unit " + std::to_string(i), hf.faceName[i], face[i]);
    // Only the low four bits of modeCode and the lowest bit of modeFlag survive a save: 0x1F reads
    // back as 15, and a flag of 2 as 0.
    const int64_t params[][2] = {{have.textParam1, want.textParam1}, {have.textParam2, want.textParam2},
                                 {have.textParam3, want.textParam3}, {have.textParam4, want.textParam4},
                                 {have.textParam5, want.textParam5}, {have.textParam6, want.textParam6},
                                 {have.textParam7, want.textParam7}, {have.textParam8, want.textParam8},
                                 {have.textParam9, want.textParam9}, {have.extraParam1, want.extraParam1},
                                 {have.extraParam2, want.extraParam2}, {have.modeCode, want.modeCode & 15},
                                 {have.modeFlag, want.modeFlag & 1}};
    for (size_t i = 0; i < std::size(params); ++i) d.Expect(what + " param " + std::to_string(i), params[i][0], params[i][1]);
    // Compared as doubles first, since passing the values to Expect would drop their fractions.
    d.Expect(what + " wholeParam", have.wholeParam == StoredWholeParam(want.wholeParam), true);
    // A comparison by value would fail on equal NaNs and would take -0.0 for 0.0.
    d.Expect(what + " realParams bit for bit",
             std::memcmp(have.realParam, want.realParam, sizeof want.realParam) == 0, true);
    // Stays empty when the plan gives no text. A text block is still expected then, holding no
    // units.
    std::vector<uint16_t> units;
    if (text.withText) {
        std::vector<uint16_t> all = text.units;
        all.push_back(0);
        units = BeforeZero(all.data(), all.size());
    }
    d.Expect(what + " text block", image.textBlock, true);
    // The length counts the closing zero: "AB" gives 3 and an empty text 1, while 0 stands for no
    // text at all.
    d.Expect(what + " textLength", have.textLength, text.withText ? static_cast<int64_t>(units.size()) + 1 : 0);
    d.Expect(what + " text units", static_cast<int64_t>(image.units.size()), static_cast<int64_t>(units.size()));
    for (size_t i = 0; i < image.units.size() && i < units.size(); ++i)
        d.Expect(what + " text unit " + std::to_string(i), image.units[i], units[i]);
}

// Right and bottom lie just past the last column and row: left 5 with width 10 gives right 15.
void CheckRect(Differences& d, const std::string& what, const PageInfo& page, int32_t left, int32_t top,
               int32_t width, int32_t height) {
    d.Expect(what + " left", page.left, left);
    d.Expect(what + " top", page.top, top);
    d.Expect(what + " right", page.right, left + width);
    d.Expect(what + " bottom", page.bottom, top + height);
}

void CheckLayer(Differences& d, const SessionPlan& plan, const LayerPlan& layer, const ImageRead& image,
                const std::string& what) {
    d.Expect(what + " started", image.started, true);
    d.Expect(what + " complete", image.complete, true);
    const PageInfo& page = image.page;
    CheckRect(d, what, page, layer.left, layer.top, layer.width, layer.height);
    d.Expect(what + " pageKind", page.pageKind, layer.text.present ? kPageKindText : kPageKindRaster);
    d.Expect(what + " hasAlpha (every layer written has a mask)", page.hasAlpha, 1);
    d.Expect(what + " channelCount", page.channelCount, plan.Channels() + 1);
    d.Expect(what + " visible", page.visible, layer.visible & 1);
    // The planned opacity is put through the same conversion to the stored form and back, so
    // whatever that loses is expected and not reported.
    d.Expect(what + " opacity", page.opacity, qlx::HostOpacity(qlx::StoredOpacity(layer.opacity)));
    CheckName(d, what + " name", layer.name, page.name);
    d.Expect(what + " property -107", image.bit0, 0);
    // A negative flag means the plan sets none, which reads back as 0. Otherwise only the lowest
    // bit counts: 3 gives 1 and 2 gives 0.
    d.Expect(what + " property -115", image.bit2, layer.flag >= 0 ? layer.flag & 1 : 0);
    CheckText(d, what + " text", layer.text, image);

    std::vector<std::vector<uint8_t>> planes = LayerPlanes(plan, layer);
    // A layer planned without alpha still reads back with a mask, fully opaque, as its last plane.
    if (!layer.alpha) planes.emplace_back(static_cast<size_t>(layer.width) * layer.height, 255);
    d.Expect(what + " planes kept", static_cast<int64_t>(image.planes.size()), static_cast<int64_t>(planes.size()));
    // The planes are compared pairwise below, so the counts must agree before any is indexed.
    if (image.planes.size() != planes.size()) return;
    // Masks are lossless whatever the quality; colour is exact only when lossless.
    size_t first = plan.lossless ? 0 : planes.size() - 1;
    for (size_t p = first; p < planes.size(); ++p) d.ExpectSame(what + " plane " + std::to_string(p), image.planes[p], planes[p]);
}

// A lossy merged image is checked for its place and completeness but not for its samples, as it
// has no mask that would have to be exact.
void CheckMerged(Differences& d, const SessionPlan& plan, const ImageRead& image) {
    d.Expect("merged image started", image.started, true);
    d.Expect("merged image complete", image.complete, true);
    CheckRect(d, "merged image", image.page, 0, 0, plan.width, plan.height);
    d.Expect("merged image hasAlpha", image.page.hasAlpha, 0);
    if (!plan.lossless) return;
    std::vector<std::vector<uint8_t>> planes = MergedPlanes(plan);
    d.Expect("merged planes kept", static_cast<int64_t>(image.planes.size()), static_cast<int64_t>(planes.size()));
    for (size_t p = 0; p < planes.size() && p < image.planes.size(); ++p)
        d.ExpectSame("merged plane " + std::to_string(p), image.planes[p], planes[p]);
}

}  // namespace

// Nothing returns early when the document was not opened: the remaining checks then meet the
// defaults of `read`, and the first message still names ReadImageInfo.
std::string ReadBackDifference(const SessionPlan& plan, const DocumentRead& read) {
    Differences d;
    d.Expect("ReadImageInfo", read.opened, true);
    const ImageInfo& info = read.info;
    d.Expect("width", info.width, plan.width);
    d.Expect("height", info.height, plan.height);
    d.Expect("bitsPerChannel", info.bitsPerChannel, plan.BitsPerChannel());
    d.Expect("channelCount", info.channelCount, plan.Channels());
    d.Expect("colorModel", info.colorModel, plan.Channels() == 1 ? kColorModelGrey : kColorModelRgb);
    d.Expect("pageCount", info.pageCount, static_cast<int64_t>(plan.layers.size()));
    // Only a negative resolution falls back to the default; a planned 0 must come back as 0.
    d.Expect("dpi x", read.dpiX, plan.dpiX >= 0 ? plan.dpiX : kDefaultDpi);
    d.Expect("dpi y", read.dpiY, plan.dpiY >= 0 ? plan.dpiY : kDefaultDpi);
    d.Expect("layers read", static_cast<int64_t>(read.layers.size()), static_cast<int64_t>(plan.layers.size()));
    // The shorter list bounds the loop, as a difference in the counts has already been recorded.
    for (size_t i = 0; i < plan.layers.size() && i < read.layers.size(); ++i)
        CheckLayer(d, plan, plan.layers[i], read.layers[i], "layer " + std::to_string(i));
    CheckMerged(d, plan, read.merged);
    return d.first();
}

}  // namespace qlxfuzz
