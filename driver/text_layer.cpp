/*
 * Converts text-layer settings between the host's UTF-8 form and the plug-in's record, which holds
 * UTF-16 and refers to its text by a platform heap handle. Reading copies the text out of the
 * block, while MakeTextLayer allocates a block whose owner is the HeapText passed in. The record
 * only borrows that handle, so the HeapText must live as long as the record is in use.
 */
#include "driver/text_layer.h"

#include <cstring>

#include "driver/utf.h"
#include "platform/pltfm/zelPltfm.h"

namespace qlxdriver {

namespace {

constexpr size_t kFaceNameUnits = sizeof(TextFont::faceName) / sizeof(uint16_t);

// The text-layer record's numbered integers, in the host record's order.
int32_t TextLayerInfo::*const kTextParams[9] = {
    &TextLayerInfo::textParam1, &TextLayerInfo::textParam2, &TextLayerInfo::textParam3,
    &TextLayerInfo::textParam4, &TextLayerInfo::textParam5, &TextLayerInfo::textParam6,
    &TextLayerInfo::textParam7, &TextLayerInfo::textParam8, &TextLayerInfo::textParam9,
};

std::u16string ReadHeapText(ZelHandle handle, int32_t units) {
    if (handle == 0) return {};
    std::u16string text;
    if (const auto* block = static_cast<const uint16_t*>(zelHeapLock(0, handle, 0)); block != nullptr) {
        // A negative length becomes 0 here; cast directly, it would turn into a huge unsigned
        // limit. The units are copied before the block is unlocked.
        text = UnitsUpTo(block, units > 0 ? static_cast<size_t>(units) : 0);
        zelHeapUnlock(0, handle, 0);
    }
    return text;
}

}  // namespace

TextSettings TextSettingsOf(const TextLayerInfo& record) {
    TextSettings s;
    s.text = Utf8FromUtf16(ReadHeapText(record.text, record.textLength));
    const TextFont& f = record.font;
    s.faceName = Utf8FromUtf16(UnitsUpTo(f.faceName, kFaceNameUnits));
    s.height = f.height, s.width = f.width, s.escapement = f.escapement, s.orientation = f.orientation;
    s.weight = f.weight;
    s.italic = f.italic, s.underline = f.underline, s.strikeOut = f.strikeOut, s.charSet = f.charSet;
    s.outPrecision = f.outPrecision, s.clipPrecision = f.clipPrecision, s.quality = f.quality;
    s.pitchAndFamily = f.pitchAndFamily;
    s.wholeParam = record.wholeParam;
    s.modeCode = record.modeCode;
    s.modeFlag = record.modeFlag;
    // The record has separate members where the settings have an array, so the pointer table maps
    // index 0 to textParam1 and so on.
    for (size_t i = 0; i < s.textParams.size(); ++i) s.textParams[i] = record.*kTextParams[i];
    s.extraParams = {record.extraParam1, record.extraParam2};
    for (size_t i = 0; i < s.realParams.size(); ++i) s.realParams[i] = record.realParam[i];
    return s;
}

HeapText::~HeapText() {
    if (handle != 0) zelHeapFree(0, handle);
}

// Expects a HeapText that owns nothing yet, because its handle is overwritten without being freed.
// On refusal the record may be partly filled and must not be used.
bool MakeTextLayer(const TextSettings& s, TextLayerInfo& record, HeapText& text, std::string& error) {
    // Resetting first matters when a record is reused: it drops the previous layer's text handle
    // and clears the face-name units the new name does not cover.
    record = TextLayerInfo{};
    // The record's last face-name unit is the terminator the plug-in writes.
    const std::u16string face = Utf16FromUtf8(s.faceName);
    if (face.size() > kFaceNameUnits - 1) {
        error = "the face name \"" + s.faceName + "\" has " + std::to_string(face.size()) +
                " UTF-16 units, more than the " + std::to_string(kFaceNameUnits - 1) + " a text layer keeps";
        return false;
    }
    TextFont& f = record.font;
    std::memcpy(f.faceName, face.data(), face.size() * sizeof(char16_t));
    f.height = s.height, f.width = s.width, f.escapement = s.escapement, f.orientation = s.orientation;
    f.weight = s.weight;
    f.italic = s.italic, f.underline = s.underline, f.strikeOut = s.strikeOut, f.charSet = s.charSet;
    f.outPrecision = s.outPrecision, f.clipPrecision = s.clipPrecision, f.quality = s.quality;
    f.pitchAndFamily = s.pitchAndFamily;
    record.wholeParam = s.wholeParam;
    record.modeCode = s.modeCode;
    record.modeFlag = s.modeFlag;
    for (size_t i = 0; i < s.textParams.size(); ++i) record.*kTextParams[i] = s.textParams[i];
    record.extraParam1 = s.extraParams[0];
    record.extraParam2 = s.extraParams[1];
    for (size_t i = 0; i < s.realParams.size(); ++i) record.realParam[i] = s.realParams[i];

    const std::u16string units = Utf16FromUtf8(s.text);
    // Empty text needs no block; the record keeps the text fields of its reset state.
    if (units.empty()) return true;
    // One unit more for the terminator, at two bytes each: "Sun" takes (3 + 1) * 2 = 8 bytes. The
    // heap takes a 32-bit size, hence the limit below.
    const int64_t bytes = (static_cast<int64_t>(units.size()) + 1) * 2;
    if (bytes > INT32_MAX) {
        error = "the text of a text layer is too long";
        return false;
    }
    // The handle goes into its owner at once, so the block is freed even if locking it fails.
    text.handle = zelHeapAlloc(0, static_cast<int32_t>(bytes), 0);
    auto* block = text.handle != 0 ? static_cast<uint16_t*>(zelHeapLock(0, text.handle, 0)) : nullptr;
    if (block == nullptr) {
        error = "the platform heap gave no block for the text of a text layer";
        return false;
    }
    std::memcpy(block, units.data(), units.size() * 2);
    block[units.size()] = 0;
    zelHeapUnlock(0, text.handle, 1);
    record.text = text.handle;
    // The length counts the terminator, so "Sun" is recorded as 4.
    record.textLength = static_cast<int32_t>(units.size() + 1);
    return true;
}

}  // namespace qlxdriver
