// Fuzz target: a writing session driven by the input's bytes: the depth, the quality, the size,
// the layers with their rectangles, names of arbitrary UTF-16, text records and pixels, the rows
// per call, and now and then a call out of order. When every call succeeded and the stream took
// every byte, the document must read back completely; nothing may leak either way.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/read_all.h"
#include "platform/pltfm/zelPltfm.h"
#include "plug/exports.h"
#include "tests/support/memory_stream.h"

namespace {

using qlxfuzz::Bytes;

struct Session {
    PlugStruct* plug;
    const PlugTable* table;
    Bytes& in;
    bool ok = true;
    std::vector<ZelHandle> texts;  // text blocks handed over: the host's to free
    int32_t channels;
    int32_t bytesPerSample;

    void Expect(int32_t result) { ok = ok && result != 0; }

    // Rows of `width` samples for `planes` planes, `count` at a time, taken from the input.
    void WriteImage(int32_t width, int32_t height, int32_t planes) {
        int32_t rowBytes = width * bytesPerSample + 32;
        int32_t chunk = 1 + static_cast<int32_t>(in.Below(8));
        std::vector<std::vector<uint8_t>> memory(planes, std::vector<uint8_t>(static_cast<size_t>(rowBytes) * chunk));
        uint8_t* set[4] = {};
        for (int32_t p = 0; p < planes; ++p) set[p] = memory[p].data();
        for (int32_t done = 0; done < height;) {
            int32_t n = std::min(chunk, height - done);
            for (auto& plane : memory) {
                for (auto& byte : plane) byte = in.Byte();
            }
            int32_t taken = table->WriteRows(plug, n, set, rowBytes);
            Expect(taken == n);
            if (taken != n) return;
            done += n;
        }
    }

    void MaybeMisuse() {
        if (in.Below(8) != 0) return;
        PageInfo page{};
        page.structSize = sizeof page;
        uint8_t plane[64] = {};
        uint8_t* set[4] = {plane, plane, plane, plane};
        switch (in.Below(8)) {
            case 0: table->StartWritePage(plug); break;
            case 1: table->StartWriteImage(plug); break;
            case 2: table->WriteRows(plug, static_cast<int32_t>(in.Below(3)) - 1, set, 16); break;
            case 3: table->EndPage(plug); break;
            case 4: table->ReadRows(plug, 1, set, 16); break;
            case 5: table->StartReadPage(plug, &page); break;
            case 6: {
                RowFormat format{};
                table->SetPageInfo(plug, &page, &format);
                break;
            }
            default: {
                int32_t flag = static_cast<int32_t>(in.Word());
                table->SetProperty(plug, kPropertyFlagBit2, &flag, 4);
                break;
            }
        }
        ok = false;  // the document is no longer one a host would make
    }

    void MaybeText() {
        if (in.Below(3) != 0) return;
        TextLayerInfo info;
        uint8_t* raw = reinterpret_cast<uint8_t*>(&info);
        for (size_t i = 0; i < sizeof info; ++i) raw[i] = in.Byte();
        info.text = 0;
        int32_t units = static_cast<int32_t>(in.Below(40));
        if (in.Below(4) != 0) {
            info.text = zelHeapAlloc(0, 2 * (units + 1), 0);
            if (info.text != 0) {
                texts.push_back(info.text);
                uint16_t* text = static_cast<uint16_t*>(zelHeapLock(0, info.text, 0));
                for (int32_t i = 0; i < units; ++i) text[i] = static_cast<uint16_t>(in.Word());
                text[units] = 0;
                zelHeapUnlock(0, info.text, 1);
            }
        }
        Expect(table->SetProperty(plug, kPropertyTextLayer, &info, sizeof info));
    }

    void Layer(int32_t documentWidth, int32_t documentHeight, bool last) {
        MaybeMisuse();
        MaybeText();
        PageInfo page{};
        page.structSize = sizeof page;
        page.left = static_cast<int32_t>(in.Below(static_cast<uint32_t>(documentWidth) + 16)) - 8;
        page.top = static_cast<int32_t>(in.Below(static_cast<uint32_t>(documentHeight) + 16)) - 8;
        page.right = page.left + 1 + static_cast<int32_t>(in.Below(40));
        page.bottom = page.top + 1 + static_cast<int32_t>(in.Below(40));
        page.hasAlpha = static_cast<int32_t>(in.Below(2));
        page.channelCount = channels + page.hasAlpha;
        page.visible = static_cast<int32_t>(in.Below(2));
        page.opacity = static_cast<int32_t>(in.Below(256));
        int32_t units = static_cast<int32_t>(in.Below(kNameUnits));
        for (int32_t i = 0; i < units; ++i) page.name[i] = static_cast<uint16_t>(in.Word());
        RowFormat format{};
        Expect(table->SetPageInfo(plug, &page, &format));
        Expect(table->StartWritePage(plug));
        if (!ok) return;
        WriteImage(page.right - page.left, page.bottom - page.top, page.channelCount);
        int32_t flag = static_cast<int32_t>(in.Word());
        table->SetProperty(plug, kPropertyFlagBit2, &flag, 4);
        if (!last) Expect(table->EndPage(plug));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int32_t kChunks[] = {1, 5};
    qlxfuzz::Resources before;
    std::vector<uint8_t> written;
    bool complete = false;
    {
        Bytes in(data, size);
        static const int32_t kDepths[4][2] = {{1, 8}, {3, 8}, {1, 16}, {3, 16}};
        const int32_t* depth = kDepths[in.Below(4)];
        int32_t quality = in.Below(2) == 0 ? 100 : static_cast<int32_t>(in.Below(102));
        int32_t width = 1 + static_cast<int32_t>(in.Below(48));
        int32_t height = 1 + static_cast<int32_t>(in.Below(48));
        int32_t pages = depth[1] == 8 ? static_cast<int32_t>(in.Below(4)) : 0;

        qlxtest::MemoryStream stream;
        bool deviceFull = in.Below(16) == 0;
        if (deviceFull) stream.capacity = in.Below(8192);
        PlugStruct* plug = GetPlugStruct(stream.stream(), 1, kQlxFormatId);
        if (plug == nullptr) return 0;
        Session s{plug, reinterpret_cast<const PlugTable*>(plug), in, true, {}, depth[0], depth[1] / 8};

        SaveInfo save{};
        save.pageCount = pages;
        save.colorModel = depth[0] == 1 ? kColorModelGrey : kColorModelRgb;
        save.bitsPerChannel = depth[1];
        save.width = width;
        save.height = height;
        save.channelCount = depth[0];
        SaveOptions options{0, quality};
        StoreAddress(save.saveOptions, &options);
        RowFormat format{};
        s.Expect(s.table->StartWrite(plug, &save, &format));
        int32_t dpi[2] = {static_cast<int32_t>(in.Below(1200)), static_cast<int32_t>(in.Below(1200))};
        s.table->SetParam(plug, kParamResolutionX, &dpi[0], 4);
        s.table->SetParam(plug, kParamResolutionY, &dpi[1], 4);
        for (int32_t i = 0; i < pages && s.ok; ++i) s.Layer(width, height, i == pages - 1);
        s.MaybeMisuse();
        s.Expect(s.table->StartWriteImage(plug));
        if (s.ok) s.WriteImage(width, height, depth[0]);
        s.table->ClosePlug(plug);
        for (ZelHandle text : s.texts) zelHeapFree(0, text);
        complete = s.ok && !deviceFull;
        written = std::move(stream.data);
    }
    bool readBack = qlxfuzz::ReadWholeDocument(written.data(), written.size(), kChunks, 2);
    if (complete && !readBack) {
        std::fprintf(stderr, "a document written without a failure did not read back\n");
        std::abort();
    }
    before.Check();
    return 0;
}
