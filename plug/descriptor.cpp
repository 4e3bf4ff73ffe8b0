// The constant descriptor and the table of save formats: the plug-in's only data outside sessions.
#include "plug/exports.h"
#include "plug/operations.h"
#include "plug/platform.h"

namespace qlx {
namespace {

constexpr PlugInfo MakeDescriptor() {
    PlugInfo info{};
    info.structSize = kPlugInfoSize;
    info.word4 = 1;
    info.formatId = kQlxFormatId;
    info.word12 = 1;
    info.word16 = 1;
    info.word20 = 1;
    info.word24 = 1;
    info.word28 = 1;
    info.word32 = 2;
    info.word36 = 2;
    const char description[] = "QLX(*.QLX)";
    const char pattern[] = "*.QLX";
    for (int i = 0; description[i] != 0; ++i) info.description[i] = static_cast<uint16_t>(description[i]);
    for (int i = 0; pattern[i] != 0; ++i) info.extensionPattern[i] = static_cast<uint16_t>(pattern[i]);
    return info;
}

constexpr PlugInfo kDescriptor = MakeDescriptor();

// (colour model, bits per channel): the depths a writing session accepts, 48, 24, 16 and 8 bits
// per pixel.
constexpr int32_t kSaveFormats[4][2] = {{kColorModelRgb, 16}, {kColorModelRgb, 8}, {kColorModelGrey, 16}, {kColorModelGrey, 8}};

}  // namespace

int32_t QLX_CDECL GetSaveFormats(int32_t count, int32_t* pairs) {
    // count * 8 in 32-bit arithmetic, taken unsigned: a negative count asks for everything.
    uint32_t n = static_cast<uint32_t>(count) * 8u;
    if (n >= sizeof kSaveFormats) n = sizeof kSaveFormats;
    if (n != 0) zelMemCopy(pairs, kSaveFormats, static_cast<int32_t>(n));
    return 4;
}

}  // namespace qlx

int32_t QLX_CDECL GetPlugInfo(PlugInfo* info) {
    int32_t accepted = info->structSize;
    if (accepted > 0) zelMemCopy(info, &qlx::kDescriptor, accepted < kPlugInfoSize ? accepted : kPlugInfoSize);
    return 1;
}
