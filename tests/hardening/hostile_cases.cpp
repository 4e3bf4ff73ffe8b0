/*
 * Makes damaged documents and gives for each the transcript that a whole read must produce. Most
 * cases start from the sound document of TwoLayers and differ from it by one change or one cut;
 * the others put a document together around an odd image, mask or depth. The helpers that take a
 * change or a cut return functions, so a document is built when its case is called, afresh each
 * time. A transcript covers the whole document, so it also shows which parts a fault must leave
 * readable.
 */
#include "tests/hardening/hostile_cases.h"

#include <climits>
#include <cstdio>

#include "format/bytes.h"
#include "format/container.h"
#include "format/text_blocks.h"
#include "tests/support/document_builder.h"

namespace qlxhardening {
namespace {

using namespace qlx;
using qlxtest::DocumentBuilder;
using qlxtest::LayerOf;
using qlxtest::LayerSpec;
using qlxtest::Pattern;
using qlxtest::Pixels;
using qlxtest::TextChunk;

// Reads a 32-bit field of record `index` back from the bytes built so far, so that a case can cut
// inside a structure, or point at it, without knowing where the builder put it. The record must be
// one the document was made with, as the index is not checked.
int32_t RecordField(const DocumentBuilder& doc, int32_t index, int field) {
    return Load32(doc.bytes().data() + kDirectoryOffset + index * record::kSize + field);
}

// The offset just past the last byte at the time of the call, so End(d) + 1000 lies outside the
// file as long as nothing is added afterwards.
int32_t End(const DocumentBuilder& doc) { return static_cast<int32_t>(doc.bytes().size()); }

// A colour document of two layers, the first with a mask, and a merged image.
DocumentBuilder TwoLayers() {
    // Returns the builder rather than its bytes, so that a case can still add chunks or look up
    // offsets. The order of the calls decides what a cut takes away: a cut in the first layer's
    // mask also loses the second layer and the merged image, while one in the merged image leaves
    // both layers whole.
    DocumentBuilder doc(16, 12, 24, 2);
    LayerSpec one = LayerOf(Pattern(8, 6, 3, 1));
    one.name = "one";
    one.mask = Pattern(8, 6, 1, 2);
    one.left = 1;
    one.bottomMargin = 2;
    doc.AddLayer(0, one);
    LayerSpec two = LayerOf(Pattern(5, 4, 3, 3));
    two.name = "two";
    doc.AddLayer(1, two);
    doc.AddMergedImage(Pattern(16, 12, 3, 4));
    return doc;
}

// end0=1 leads on to record 1, and end1=0/-60 is what the last record gives. Some damaged
// documents must give this same text, such as one whose text offset lies past the end: there the
// fault must not disturb the read.
const char kTwoLayersRead[] =
    "open=1 page0=1 name0=one rows0=1 props0=0/2 end0=1 page1=1 name1=two rows1=1 props1=0/2 end1=0/-60 "
    "past=0/-60 pastprops=0/0 image=1 rows=1 end=0/-60";

// TwoLayers with neither layer nor the merged image able to start.
const char kNothingStarts[] =
    "open=1 page0=0/-60 props0=0/2 end0=1 page1=0/-60 props1=0/2 end1=0/-60 past=0/-60 pastprops=0/0 "
    "image=0/-60 end=0/-60";

// Layer 0 of TwoLayers failing to start, everything else as read.
std::string LayerZeroFails(const char* outcome) {
    // A page that does not start has no name0 or rows0 entry, but its props0 and end0 still
    // follow. The fixed text is about 130 characters, so 512 leaves ample room for an outcome such
    // as 0/-60.
    char text[512];
    std::snprintf(text, sizeof text,
                  "open=1 page0=%s props0=0/2 end0=1 page1=1 name1=two rows1=1 props1=0/2 end1=0/-60 "
                  "past=0/-60 pastprops=0/0 image=1 rows=1 end=0/-60",
                  outcome);
    return text;
}

// TwoLayers with one change.
std::function<std::vector<uint8_t>()> TwoLayersWith(std::function<void(DocumentBuilder&)> change) {
    // `change` is captured by copy, because the returned function is called after the caller's own
    // lambda has gone.
    return [change] {
        DocumentBuilder doc = TwoLayers();
        // Works on the finished document, so what it does not touch keeps its sound values.
        change(doc);
        return doc.bytes();
    };
}

// TwoLayers cut where `where` says, counted from the start.
std::function<std::vector<uint8_t>()> TwoLayersCut(std::function<size_t(const DocumentBuilder&)> where) {
    return [where] {
        DocumentBuilder doc = TwoLayers();
        std::vector<uint8_t> bytes = doc.bytes();
        // `where` sees the whole document, so it can read offsets that the cut may remove. It must
        // give at most the full size, since resize would pad a longer one with zeros instead of
        // cutting.
        bytes.resize(where(doc));
        return bytes;
    };
}

// One-record documents for the depth checks.
std::vector<uint8_t> OneImageDocument(int32_t bitsPerPixel, int32_t layerCount, const Pixels& first,
                                      const Pixels& second) {
    // The canvas takes the size of `first`, so a second image of 6 x 5 after a first of 6 x 4
    // disagrees with the canvas as well as with its other half.
    DocumentBuilder doc(first.width, first.height, bitsPerPixel, layerCount);
    doc.SetRecord(0, record::kImageOffset, doc.AddImage(first));
    // With one record `second` is ignored, and callers pass the first again. The 16-bit and 48-bit
    // cases use two records as the halves of one image, the low half second.
    if (layerCount > 1) doc.SetRecord(1, record::kImageOffset, doc.AddImage(second));
    return doc.bytes();
}

// The layer declares colour and the mask grey, as a 24-bit document wants, so the declared sizes
// are what is tested; the canvas stays 16 x 16. For a layer 43691 wide and a mask 32769 high,
// 43691 * 3 * 32769 is 4,295,131,137: a plane size worked out from them in 32 bits would come to
// just 163,841.
std::vector<uint8_t> HeadOnlyLayer(uint32_t width, uint32_t height, uint32_t maskWidth, uint32_t maskHeight) {
    DocumentBuilder doc(16, 16, 24, 1);
    doc.SetRecord(0, record::kImageOffset, doc.AddImageFile(qlxtest::HeadOnlyImage(width, height, true), 1));
    doc.SetRecord(0, record::kMaskOffset, doc.AddImageFile(qlxtest::HeadOnlyImage(maskWidth, maskHeight, false), 1));
    return doc.bytes();
}

// HeadOnlyLayer read: the mask fails its start; the layer image stands in for the merged image,
// and its rows cannot be decoded.
const char kHeadOnlyLayerRead[] =
    "open=1 page0=0/-11 props0=0/2 end0=0/-60 past=0/-60 pastprops=0/0 image=1 rows=0/-60 end=0/-60";

// A one-layer colour document whose mask has another size than its 8 x 6 layer.
std::vector<uint8_t> MaskOfSize(int32_t width, int32_t height) {
    // No merged image is added, yet the cases expect image=1, the layer image standing in for it.
    // Masks of 4 x 3 and of 12 x 9 must both leave a page that starts and gives its rows.
    DocumentBuilder doc(16, 12, 24, 1);
    LayerSpec layer = LayerOf(Pattern(8, 6, 3, 1));
    layer.mask = Pattern(width, height, 1, 2);
    doc.AddLayer(0, layer);
    return doc.bytes();
}

// TwoLayers whose second layer has a text chunk changed by `change`.
std::function<std::vector<uint8_t>()> TextWith(std::function<void(TextChunk&)> change) {
    // Both texts start as abc, so a case can spoil one count and the transcript shows what is left
    // to read. `change` must run before AddTextChunk, which codes the values it leaves.
    return TwoLayersWith([change](DocumentBuilder& doc) {
        TextChunk text;
        text.ansiText = "abc";
        text.unicodeText = u"abc";
        change(text);
        doc.SetRecord(1, record::kTextOffset, doc.AddTextChunk(text));
    });
}

// TwoLayers whose first name block has this byteCount.
std::function<std::vector<uint8_t>()> NameCount(int32_t count) {
    return TwoLayersWith([count](DocumentBuilder& doc) {
        // The count is given apart from the text, so the block can claim INT_MAX bytes while
        // holding four. The explicit length 4 keeps the closing zero, which a plain literal would
        // lose.
        doc.SetRecord(0, record::kNameOffset, doc.AddNameBlock(count, kNameEncodingUtf8, std::string("one\0", 4)));
    });
}

// From an embedded image's offset to a few bytes into its pixel data: the chunk header (16), the
// PNG's signature, IHDR and band index of one band (65), the head of its IDAT (8), and 3 more.
constexpr size_t kIntoPixelData = 92;

// A grey document 1000 pixels square of one layer: the layer image `image` (a JPEG when
// chunkKind is 2) and, when given, the mask `mask`.
std::vector<uint8_t> OneGreyLayer(const std::vector<uint8_t>& image, int32_t chunkKind,
                                  const std::vector<uint8_t>& mask = {}) {
    DocumentBuilder doc(1000, 1000, 8, 1);
    doc.SetRecord(0, record::kImageOffset, doc.AddImageFile(image, chunkKind));
    // Without a mask the record's mask offset stays as the builder made it.
    if (!mask.empty()) doc.SetRecord(0, record::kMaskOffset, doc.AddImageFile(mask, 1));
    doc.SetRecord(0, record::kFlags, static_cast<int32_t>(kFlagVisible));
    return doc.bytes();
}

}  // namespace

// The table is built on the first call and lives to the end of the program, so callers may keep
// references to its cases. Even the large documents take memory only when their `bytes` is called.
const std::vector<HostileCase>& HostileCases() {
    // The cases capture these two by copy: they are locals, gone when the call returns, while the
    // table stays.
    const Pixels grey = Pattern(6, 4, 1, 1);
    const Pixels colour = Pattern(6, 4, 3, 2);
    static const std::vector<HostileCase> cases = {
        {"sound-two-layers", [] { return TwoLayers().bytes(); }, kTwoLayersRead},

        // Cut short at each structure's boundary, and inside it.
        {"cut-in-the-header", TwoLayersCut([](const DocumentBuilder&) { return size_t{20}; }), "no session"},
        {"cut-after-the-header", TwoLayersCut([](const DocumentBuilder&) { return size_t{header::kSize}; }), "open=0/-60"},
        {"cut-in-the-directory", TwoLayersCut([](const DocumentBuilder&) { return size_t{header::kSize + 50}; }), "open=0/-60"},
        {"cut-after-the-directory",
         TwoLayersCut([](const DocumentBuilder&) { return size_t{header::kSize + 2 * record::kSize}; }), kNothingStarts},
        {"cut-in-a-name-block",
         TwoLayersCut([](const DocumentBuilder& d) { return size_t(RecordField(d, 0, record::kNameOffset) + 5); }),
         kNothingStarts},
        {"cut-in-a-chunk-header",
         TwoLayersCut([](const DocumentBuilder& d) { return size_t(RecordField(d, 0, record::kImageOffset) + 8); }),
         kNothingStarts},
        {"cut-in-a-layer-image",
         TwoLayersCut([](const DocumentBuilder& d) { return size_t(RecordField(d, 0, record::kImageOffset) + 60); }),
         kNothingStarts},
        {"cut-in-a-mask",
         TwoLayersCut([](const DocumentBuilder& d) { return size_t(RecordField(d, 0, record::kMaskOffset)) + kIntoPixelData; }),
         "open=1 page0=0/-11 props0=0/2 end0=1 page1=0/-60 props1=0/2 end1=0/-60 "
         "past=0/-60 pastprops=0/0 image=0/-60 end=0/-60"},
        {"cut-in-the-merged-image",
         TwoLayersCut([](const DocumentBuilder& d) {
             // The merged image's offset stands in the header, where RecordField does not reach. A
             // cut 92 bytes in leaves the image's head whole and its pixel data short: the image
             // starts but its rows fail, whereas a mask cut at the same depth stops its page from
             // starting.
             return size_t(Load32(d.bytes().data() + header::kCompositeOffset)) + kIntoPixelData;
         }),
         "open=1 page0=1 name0=one rows0=1 props0=0/2 end0=1 page1=1 name1=two "
         "rows1=1 props1=0/2 end1=0/-60 past=0/-60 pastprops=0/0 image=1 rows=0/-60 end=0/-60"},
        {"cut-before-the-last-byte", TwoLayersCut([](const DocumentBuilder& d) { return d.bytes().size() - 1; }), "open=1 page0=1 name0=one rows0=1 props0=0/2 end0=1 page1=1 name1=two "
         "rows1=1 props1=0/2 end1=0/-60 past=0/-60 pastprops=0/0 image=1 rows=1 end=0/-60"},

        // Counts.
        {"layer-count-huge", TwoLayersWith([](DocumentBuilder& d) { d.SetHeader(header::kLayerCount, INT_MAX); }), "open=0/-11"},
        {"layer-count-negative", TwoLayersWith([](DocumentBuilder& d) { d.SetHeader(header::kLayerCount, -1); }), "open=1 past=0/-60 pastprops=0/0 image=1 rows=1 end=0/-60"},
        {"layer-count-most-negative",
         TwoLayersWith([](DocumentBuilder& d) { d.SetHeader(header::kLayerCount, INT_MIN); }), "open=1 past=0/-60 pastprops=0/0 image=1 rows=1 end=0/-60"},
        {"name-byte-count-negative", NameCount(-5), "open=1 page0=1 name0= rows0=1 props0=0/2 end0=1 page1=1 name1=two "
         "rows1=1 props1=0/2 end1=0/-60 past=0/-60 pastprops=0/0 image=1 rows=1 end=0/-60"},
        {"name-byte-count-huge", NameCount(INT_MAX), "open=1 page0=1 name0= rows0=1 props0=0/2 end0=1 page1=1 name1=two "
         "rows1=1 props1=0/2 end1=0/-60 past=0/-60 pastprops=0/0 image=1 rows=1 end=0/-60"},
        {"text-ansi-count-negative",
         TextWith([](TextChunk& t) {
             // With the Unicode text gone, the ANSI count of -1 must give no text. The next case
             // keeps the Unicode text and must still read abc in spite of a huge ANSI count.
             t.unicodeText.reset();
             t.ansiCount = -1;
         }),
         "open=1 page0=1 name0=one rows0=1 props0=0/2 end0=1 page1=1 name1=two rows1=1 props1=80/3 text1=0:- "
         "end1=0/-60 past=0/-60 pastprops=0/0 image=1 rows=1 end=0/-60"},
        {"text-ansi-count-huge", TextWith([](TextChunk& t) { t.ansiCount = INT_MAX; }), "open=1 page0=1 name0=one rows0=1 props0=0/2 end0=1 page1=1 name1=two "
         "rows1=1 props1=80/3 text1=4:abc end1=0/-60 past=0/-60 pastprops=0/0 image=1 rows=1 end=0/-60"},
        {"text-unicode-count-negative", TextWith([](TextChunk& t) { t.unicodeCount = -2; }), "open=1 page0=1 name0=one rows0=1 props0=0/2 end0=1 page1=1 name1=two "
         "rows1=1 props1=80/3 text1=4:- end1=0/-60 past=0/-60 pastprops=0/0 image=1 rows=1 end=0/-60"},
        {"text-unicode-count-huge", TextWith([](TextChunk& t) { t.unicodeCount = INT_MAX; }), "open=1 page0=1 name0=one rows0=1 props0=0/2 end0=1 page1=1 name1=two "
         "rows1=1 props1=80/3 text1=4:- end1=0/-60 past=0/-60 pastprops=0/0 image=1 rows=1 end=0/-60"},

        // Offsets past the end, into the header and directory, into each other.
        {"layer-image-past-the-end",
         TwoLayersWith([](DocumentBuilder& d) { d.SetRecord(0, record::kImageOffset, End(d) + 1000); }),
         LayerZeroFails("0/-60")},
        {"layer-image-negative-offset",
         TwoLayersWith([](DocumentBuilder& d) { d.SetRecord(0, record::kImageOffset, -16); }), "open=1 page0=0/-60 props0=0/2 end0=1 page1=1 name1=two rows1=1 "
         "props1=0/2 end1=0/-60 past=0/-60 pastprops=0/0 image=1 rows=1 end=0/-60"},
        {"mask-past-the-end", TwoLayersWith([](DocumentBuilder& d) { d.SetRecord(0, record::kMaskOffset, End(d) + 64); }),
         LayerZeroFails("0/-60")},
        {"layer-image-in-the-header",
         TwoLayersWith([](DocumentBuilder& d) { d.SetRecord(0, record::kImageOffset, header::kWidth); }), "open=1 page0=0/-60 props0=0/2 end0=1 page1=1 name1=two rows1=1 "
         "props1=0/2 end1=0/-60 past=0/-60 pastprops=0/0 image=1 rows=1 end=0/-60"},
        {"layer-image-over-the-directory",
         TwoLayersWith([](DocumentBuilder& d) { d.SetRecord(0, record::kImageOffset, kDirectoryOffset); }),
         LayerZeroFails("0/-60")},
        {"layer-image-is-its-grey-mask", TwoLayersWith([](DocumentBuilder& d) {
             // One channel where a 24-bit document wants three, so layer 0 does not start although
             // the chunk itself is sound.
             d.SetRecord(0, record::kImageOffset, RecordField(d, 0, record::kMaskOffset));
         }),
         LayerZeroFails("0/-60")},
        {"mask-is-its-colour-image", TwoLayersWith([](DocumentBuilder& d) {
             // The other way round, a colour image of the mask's own size, 8 x 6, must be accepted
             // as the mask.
             d.SetRecord(0, record::kMaskOffset, RecordField(d, 0, record::kImageOffset));
         }),
         kTwoLayersRead},
        {"name-past-the-end", TwoLayersWith([](DocumentBuilder& d) { d.SetRecord(0, record::kNameOffset, End(d) + 8); }),
         "open=1 page0=1 name0= rows0=1 props0=0/2 end0=1 page1=1 name1=two rows1=1 props1=0/2 end1=0/-60 "
         "past=0/-60 pastprops=0/0 image=1 rows=1 end=0/-60"},
        {"name-in-the-header",
         TwoLayersWith([](DocumentBuilder& d) { d.SetRecord(0, record::kNameOffset, header::kVersion); }),
         "open=1 page0=1 name0= rows0=1 props0=0/2 end0=1 page1=1 name1=two rows1=1 props1=0/2 end1=0/-60 "
         "past=0/-60 pastprops=0/0 image=1 rows=1 end=0/-60"},
        {"text-chunk-is-an-image-chunk", TwoLayersWith([](DocumentBuilder& d) {
             // A chunk of another type counts as no text: props1 stays 0/2, where a text chunk
             // gives 80/3.
             d.SetRecord(1, record::kTextOffset, RecordField(d, 1, record::kImageOffset));
         }),
         kTwoLayersRead},
        {"text-chunk-past-the-end",
         TwoLayersWith([](DocumentBuilder& d) { d.SetRecord(1, record::kTextOffset, End(d) + 3); }), kTwoLayersRead},
        {"text-chunk-in-the-directory",
         TwoLayersWith([](DocumentBuilder& d) { d.SetRecord(1, record::kTextOffset, kDirectoryOffset + 4); }), "open=1 page0=1 name0=one rows0=1 props0=0/2 end0=1 page1=1 name1=two "
         "rows1=1 props1=0/2 end1=0/-60 past=0/-60 pastprops=0/0 image=1 rows=1 end=0/-60"},
        {"merged-image-past-the-end",
         TwoLayersWith([](DocumentBuilder& d) { d.SetHeader(header::kCompositeOffset, End(d) + 4); }),
         "open=1 page0=1 name0=one rows0=1 props0=0/2 end0=1 page1=1 name1=two rows1=1 props1=0/2 end1=0/-60 "
         "past=0/-60 pastprops=0/0 image=0/-60 end=0/-60"},
        {"merged-image-is-a-layer-image", TwoLayersWith([](DocumentBuilder& d) {
             // This image is 5 x 4 on a 16 x 12 canvas, and must still start and give its rows.
             d.SetHeader(header::kCompositeOffset, RecordField(d, 1, record::kImageOffset));
         }),
         kTwoLayersRead},
        {"no-merged-image-and-no-record", [] { return DocumentBuilder(4, 4, 8, 0).bytes(); },
         "open=1 past=0/-60 pastprops=0/0 image=0/-60 end=0/-60"},

        // Depths that do not match.
        {"depth-32-bits", TwoLayersWith([](DocumentBuilder& d) { d.SetHeader(header::kBitsPerPixel, 32); }),
         "open=1 past=0/-60 pastprops=0/2 image=0/-60 end=0/-60"},
        {"grey-layer-in-a-colour-document", [grey] { return OneImageDocument(24, 1, grey, grey); },
         "open=1 page0=0/-60 props0=0/2 end0=0/-60 past=0/-60 pastprops=0/0 image=0/-60 end=0/-60"},
        {"colour-layer-in-a-grey-document", [colour] { return OneImageDocument(8, 1, colour, colour); },
         "open=1 page0=0/-60 props0=0/2 end0=0/-60 past=0/-60 pastprops=0/0 image=0/-60 end=0/-60"},
        {"colour-merged-image-in-a-grey-document", [colour] {
             DocumentBuilder doc(6, 4, 8, 0);
             doc.AddMergedImage(colour);
             return doc.bytes();
         },
         "open=1 past=0/-60 pastprops=0/0 image=0/-60 end=0/-60"},

        // Masks of another size than their layer.
        {"mask-smaller-than-its-layer", [] { return MaskOfSize(4, 3); }, "open=1 page0=1 name0= rows0=1 props0=0/2 end0=0/-60 past=0/-60 "
         "pastprops=0/0 image=1 rows=1 end=0/-60"},
        {"mask-larger-than-its-layer", [] { return MaskOfSize(12, 9); }, "open=1 page0=1 name0= rows0=1 props0=0/2 end0=0/-60 past=0/-60 "
         "pastprops=0/0 image=1 rows=1 end=0/-60"},

        // 16-bit documents whose halves do not go together.
        {"sixteen-bit-with-one-record", [grey] { return OneImageDocument(16, 1, grey, grey); },
         "open=1 past=0/-60 pastprops=0/2 image=0/-60 end=0/-60"},
        {"sixteen-bit-halves-of-different-sizes", [grey] { return OneImageDocument(16, 2, grey, Pattern(6, 5, 1, 1)); },
         "open=1 past=0/-60 pastprops=0/2 image=0/-60 end=0/-60"},
        {"sixteen-bit-halves-in-colour", [colour] { return OneImageDocument(16, 2, colour, colour); },
         "open=1 past=0/-60 pastprops=0/2 image=0/-60 end=0/-60"},
        {"forty-eight-bit-with-a-grey-low-half", [colour, grey] { return OneImageDocument(48, 2, colour, grey); },
         "open=1 past=0/-60 pastprops=0/2 image=0/-60 end=0/-60"},

        // Huge images declared in a few hundred bytes.
        {"mask-of-65535-squared", [] { return HeadOnlyLayer(1, 1, 65535, 65535); }, kHeadOnlyLayerRead},
        {"mask-plane-size-wraps-32-bits", [] { return HeadOnlyLayer(43691, 1, 1, 32769); }, kHeadOnlyLayerRead},
        {"layer-of-65535-squared", [] { return HeadOnlyLayer(65535, 65535, 65535, 65535); }, "open=1 page0=0/-11 props0=0/2 end0=0/-60 past=0/-60 pastprops=0/0 "
         "image=1 rows=first:0/-60 end=0/-60"},
        {"layer-whose-rows-cannot-be-decoded", [] { return HeadOnlyLayer(7, 3, 7, 3); }, kHeadOnlyLayerRead},
        {"merged-image-of-65535-squared", [] {
             // AddMergedImage is not used here: it takes pixels, and these would need 65535 *
             // 65535 * 3 = 12,884,508,675 bytes.
             DocumentBuilder doc(65535, 65535, 24, 0);
             doc.SetHeader(header::kCompositeOffset, doc.AddImageFile(qlxtest::HeadOnlyImage(65535, 65535, true), 1));
             return doc.bytes();
         },
         "open=1 past=0/-60 pastprops=0/0 image=1 rows=first:0/-60 end=0/-60"},
        {"sixteen-bit-halves-of-65535-squared", [] {
             // Both halves are grey and of one size, so the image starts, unlike in the mismatched
             // 16-bit cases above, and fails at its rows.
             DocumentBuilder doc(65535, 65535, 16, 2);
             for (int32_t i = 0; i < 2; ++i)
                 doc.SetRecord(i, record::kImageOffset, doc.AddImageFile(qlxtest::HeadOnlyImage(65535, 65535, false), 1));
             return doc.bytes();
         },
         "open=1 past=0/-60 pastprops=0/2 image=1 rows=first:0/-60 end=0/-60"},

        // Small files whose decoding would cost far more than their size.
        {"progressive-jpeg-of-442-scans-over-11000-squared", [] {
             // 442 scans over 121,000,000 pixels come to some 53 thousand million pixel visits, so
             // the page must be refused at its start rather than decoded.
             return OneGreyLayer(qlxtest::ZeroProgressiveJpeg(11000, 11000, qlxtest::OneCoefficientScans(7)), 2);
         },
         "open=1 page0=0/-60 props0=0/2 end0=0/-60 past=0/-60 pastprops=0/0 image=0/-60 end=0/-60", false},
        {"mask-of-16384-by-32768-on-an-8-pixel-layer", [] {
             // The mask has 536,870,912 pixels, 512 MiB at one byte each, against a peak limit of
             // 300 megabytes. The 8 x 1 layer is sound, so its page must still start and give its
             // rows.
             return OneGreyLayer(qlxtest::EncodeImage(Pattern(8, 1, 1, 1), kCodecFormatLossless), 1,
                                 qlxtest::ZeroGreyPng(16384, 32768));
         },
         "open=1 page0=1 name0= rows0=1 props0=0/2 end0=0/-60 past=0/-60 pastprops=0/0 image=1 rows=1 end=0/-60",
         false},
    };
    return cases;
}

}  // namespace qlxhardening
