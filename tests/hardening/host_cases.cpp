/*
 * Makes documents that are costly or awkward for the qlx commands, and lists beside each the
 * command lines to run on it with the exit status and text they must give. The builders set record
 * fields directly, so that many records can point at one image or one record can carry an odd
 * value. The table holds functions, not bytes: a document exists once its case's function is
 * called. The runs of a case go in order, as a later one may read what an earlier one wrote.
 */
#include "tests/hardening/host_cases.h"

#include "format/container.h"
#include "tests/support/document_builder.h"

namespace qlxhardening {
namespace {

using namespace qlx;
using qlxtest::DocumentBuilder;
using qlxtest::LayerOf;
using qlxtest::LayerSpec;
using qlxtest::Pattern;

const char kPixelBudget[] = "pixels, the limit (--max-pixels N raises it)";
const char kLayerBudget[] = "the limit of 10000 (--max-layers N raises it)";

// A grey document of `side` x `side` whose `records` records all use one image (and, when asked,
// one mask) of its size.
std::vector<uint8_t> SharedImage(int32_t records, uint32_t side, bool mask) {
    DocumentBuilder doc(static_cast<int32_t>(side), static_cast<int32_t>(side), 8, records);
    // Stored once and its offset reused, so each further layer costs the file a record, not an
    // image. 64 records of 4096 x 4096 make 1,073,741,824 layer pixels, and as many again in the
    // mask.
    const int32_t image = doc.AddImageFile(qlxtest::ZeroGreyPng(side, side), 1);
    const int32_t shared = mask ? doc.AddImageFile(qlxtest::ZeroGreyPng(side, side), 1) : 0;
    for (int32_t i = 0; i < records; ++i) {
        doc.SetRecord(i, record::kImageOffset, image);
        doc.SetRecord(i, record::kMaskOffset, shared);
        doc.SetRecord(i, record::kFlags, static_cast<int32_t>(kFlagVisible));
    }
    return doc.bytes();
}

// A grey document of one 8-pixel layer whose mask is a zero image of `width` x `height`.
std::vector<uint8_t> HugeMaskOnATinyLayer(uint32_t width, uint32_t height) {
    DocumentBuilder doc(8, 1, 8, 1);
    doc.AddLayer(0, LayerOf(Pattern(8, 1, 1, 1)));
    // 32767 * 65535 is 2,147,385,345, just under INT_MAX, while the layer has 8 pixels: counting
    // layers alone would miss it.
    doc.SetRecord(0, record::kMaskOffset, doc.AddImageFile(qlxtest::ZeroGreyPng(width, height), 1));
    return doc.bytes();
}

// A one-layer colour document whose layer record has `change` made to it.
std::vector<uint8_t> OneLayerWith(const std::function<void(LayerSpec&)>& change) {
    DocumentBuilder doc(8, 6, 24, 1);
    LayerSpec layer = LayerOf(Pattern(8, 6, 3, 1));
    // The change must come before AddLayer takes the spec.
    change(layer);
    doc.AddLayer(0, layer);
    doc.AddMergedImage(Pattern(8, 6, 3, 4));
    return doc.bytes();
}

// A layer name of escape sequences, C1 controls and bidirectional overrides.
const char kControlName[] = "\x1b[41mX\x1b[0m\xc2\x9b" "1m\xe2\x80\xaegnp.exe\x07";

}  // namespace

const std::vector<HostCase>& HostCases() {
    // Opacity 1181116004 * 255 / 100 is 3,011,845,810, which wraps in 32 bits to the -1283121486
    // that check must report. In that case create reads the manifest that extract wrote, so their
    // order matters. The control-name runs forbid the raw byte 0x1b.
    static const std::vector<HostCase> cases = {
        {"records-share-one-4096-squared-image-and-mask", [] { return SharedImage(64, 4096, true); }, false,
         {{{"check", "FILE"}, 1, kPixelBudget, ""},
          {{"extract", "FILE", "-o", "out"}, 1, kPixelBudget, ""},
          {{"dump", "--json", "FILE"}, 0, "\"uses\": 64", ""},
          {{"dump", "FILE"}, 0, "kind=\"mask\" record=63 uses=64", ""}}},
        {"records-share-one-2048-squared-image", [] { return SharedImage(300, 2048, false); }, false,
         {{{"check", "FILE"}, 1, kPixelBudget, ""},
          {{"info", "--json", "FILE"}, 1, kPixelBudget, ""},
          {{"extract", "FILE", "-o", "out"}, 1, kPixelBudget, ""}}},
        {"two-hundred-thousand-records", [] { return SharedImage(200000, 4, false); }, false,
         {{{"extract", "FILE", "-o", "out"}, 1, kLayerBudget, ""},
          {{"info", "FILE"}, 1, kLayerBudget, ""},
          {{"check", "FILE"}, 1, kLayerBudget, ""},
          {{"dump", "--json", "FILE"}, 0, "\"index\": 199999", ""}}},
        {"mask-of-32767-by-65535-on-an-8-pixel-layer", [] { return HugeMaskOnATinyLayer(32767, 65535); }, false,
         {{{"check", "FILE"}, 1, kPixelBudget, ""}, {{"info", "--json", "FILE"}, 1, kPixelBudget, ""}}},
        {"opacity-far-past-255", [] { return OneLayerWith([](LayerSpec& l) { l.opacity = 1181116004; }); }, true,
         {{{"info", "--json", "FILE"}, 0, "\"opacity\": 0", ""},
          {{"check", "FILE"}, 0, "reports opacity -1283121486, outside 0-255: taken as 0", ""},
          {{"extract", "FILE", "-o", "out"}, 0, "", ""},
          {{"create", "--manifest", "out/manifest.json", "-o", "again.qlx"}, 0, "", ""}}},
        {"layer-name-of-terminal-controls", [] { return OneLayerWith([](LayerSpec& l) { l.name = kControlName; }); },
         true,
         {{{"info", "--json", "FILE"}, 0, "\\u001b[41mX\\u001b[0m\\u009b1m\\u202egnp.exe\\u0007", "\x1b"},
          {{"dump", "FILE"}, 0, "\\u001b[41mX\\u001b[0m\\u009b1m\\u202egnp.exe\\u0007", "\x1b"},
          {{"info", "FILE"}, 0, "", "\x1b"},
          {{"extract", "FILE", "-o", "out", "--progress"}, 0, "", "\x1b"}}},
    };
    return cases;
}

}  // namespace qlxhardening
