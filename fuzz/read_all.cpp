#include "fuzz/read_all.h"

#include <algorithm>
#include <vector>

#include "platform/pltfm/zelPltfm.h"
#include "plug/exports.h"
#include "tests/support/memory_stream.h"

namespace qlxfuzz {
namespace {

// Images whose planes would take more than this are started but not read: the codec's own limits
// are what is tested there, and huge planes only slow the fuzzer down.
constexpr int64_t kMaxPlaneBytes = int64_t{1} << 24;
constexpr int32_t kMaxLayers = 64;

int32_t QLX_CDECL Report(int32_t id, int32_t size, const void* value, void*) {
    if (id == kPropertyTextLayer && size == kTextLayerInfoSize) {
        // The text block is the host's now: read it as a host would, then free it.
        const TextLayerInfo* info = static_cast<const TextLayerInfo*>(value);
        if (info->text != 0) {
            const uint16_t* text = static_cast<const uint16_t*>(zelHeapLock(0, info->text, 0));
            if (text != nullptr) {
                volatile int32_t units = zelStrLen(text);
                (void)units;
                zelHeapUnlock(0, info->text, 0);
            }
            zelHeapFree(0, info->text);
        }
    }
    return 1;
}

// Reads every row of the image just started into planes of `chunk` rows, reused for each chunk.
bool ReadAllRows(PlugStruct* session, const PlugTable* table, const PageInfo& page, int32_t chunk) {
    int64_t rows = static_cast<int64_t>(page.bottom) - page.top;
    int64_t rowBytes = page.rowBytes;
    int32_t planes = std::clamp(page.channelCount, 1, 4);
    if (rows <= 0 || rowBytes <= 0 || rowBytes * chunk * planes > kMaxPlaneBytes || rows * rowBytes > kMaxPlaneBytes) {
        return rows > 0 && rowBytes > 0;  // not read, but nothing failed
    }
    std::vector<std::vector<uint8_t>> memory(planes, std::vector<uint8_t>(static_cast<size_t>(rowBytes * chunk)));
    uint8_t* set[4] = {};
    for (int32_t p = 0; p < planes; ++p) set[p] = memory[p].data();
    for (int64_t done = 0; done < rows;) {
        int32_t n = static_cast<int32_t>(std::min<int64_t>(chunk, rows - done));
        if (table->ReadRows(session, n, set, static_cast<int32_t>(rowBytes)) != n) return false;
        done += n;
    }
    return true;
}

}  // namespace

bool ReadWholeDocument(const uint8_t* data, size_t size, const int32_t* chunks, size_t chunkCount) {
    qlxtest::MemoryStream stream(std::vector<uint8_t>(data, data + size));
    PlugStruct* session = GetPlugStruct(stream.stream(), 0, kQlxFormatId);
    if (session == nullptr) return false;
    const PlugTable* table = reinterpret_cast<const PlugTable*>(session);
    bool complete = true;
    ImageInfo info{};
    info.structSize = sizeof info;
    if (table->ReadImageInfo(session, &info) == 1) {
        table->EnumParams(session, Report, nullptr);
        int32_t layers = std::min(info.pageCount, kMaxLayers);
        for (int32_t i = 0; i < layers; ++i) {
            PageInfo page{};
            page.structSize = sizeof page;
            complete = table->StartReadPage(session, &page) == 1 && ReadAllRows(session, table, page, chunks[i % chunkCount]) && complete;
            table->EnumProperties(session, Report, nullptr);
            // The 0 after the last layer is the normal end.
            if (table->EndPage(session) == 0) {
                complete = complete && i == layers - 1;
                break;
            }
        }
        PageInfo merged{};
        merged.structSize = sizeof merged;
        complete = table->StartReadImage(session, &merged) == 1 && ReadAllRows(session, table, merged, chunks[layers % chunkCount]) && complete;
    } else {
        complete = false;
    }
    table->ClosePlug(session);
    return complete;
}

}  // namespace qlxfuzz
