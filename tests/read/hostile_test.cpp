// Hostile documents and failing platforms. A host reads everything a document offers; whatever
// the bytes say, every step ends with its result or its code, and closing leaves nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>

#include "format/bytes.h"
#include "format/container.h"
#include "format/text_blocks.h"
#include "platform/fileio/zelFileIOControl.h"
#include "platform/pcmac/ZelPCMacControl.h"
#include "platform/pltfm/zelPltfmControl.h"
#include "plug/session.h"
#include "tests/read/reader.h"
#include "tests/support/document_builder.h"

namespace {

using qlxread::Holdings;
using qlxread::Planes;
using qlxread::Reader;
using qlxread::Reports;
using qlxtest::DocumentBuilder;
using qlxtest::LayerOf;
using qlxtest::LayerSpec;
using qlxtest::Pattern;
using qlxtest::TextChunk;

std::string Outcome(int32_t result, const Reader& r) {
    return result != 0 ? std::to_string(result) : "0/" + std::to_string(r.Error());
}

std::string Ascii(const std::u16string& text) {
    std::string out;
    for (char16_t unit : text) out += unit < 128 ? static_cast<char>(unit) : '?';
    return out;
}

// Planes for images this large are not worth a test machine's memory; no hostile case needs them.
constexpr int64_t kLargestPlanes = int64_t{64} << 20;

std::string ReadRowsOf(Reader& r, const PageInfo& page, int32_t sampleBytes) {
    if (static_cast<int64_t>(page.rowBytes) * (page.bottom - page.top) * page.channelCount > kLargestPlanes) {
        return "too large";
    }
    Planes planes(page, sampleBytes);
    return ReadAll(r, planes, 5) ? "1" : "0/" + std::to_string(r.Error());
}

// Reports the current layer's properties; the text block, when one comes, is the host's to free.
std::string Properties(Reader& r, const std::string& key) {
    Reports reports;
    int32_t result = r.EnumProperties(&reports);
    std::string out = key + "=" + std::to_string(result) + "/" + std::to_string(reports.calls.size());
    if (reports.calls.size() == 3) {
        TextLayerInfo info;
        std::memcpy(&info, reports.calls[2].value.data(), sizeof info);
        out += " text" + key.substr(5) + "=" + std::to_string(info.textLength) + ":";
        if (info.text == 0) return out + "-";
        out += Ascii(qlxread::Units(static_cast<const uint16_t*>(zelHeapLock(0, info.text, 0))));
        zelHeapUnlock(0, info.text, 0);
        zelHeapFree(0, info.text);
    }
    return out;
}

// Reads `bytes` as a host that wants everything: the description, every page (at most four) with
// its rows and properties, one page past the last, then the merged image. The transcript names each
// step with its outcome: a result, or 0 and the code recorded.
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
            out += " name" + n + "=" + Ascii(qlxread::Units(page.name));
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

int32_t RecordField(const DocumentBuilder& doc, int32_t index, int field) {
    return qlx::Load32(doc.bytes().data() + qlx::kDirectoryOffset + index * qlx::record::kSize + field);
}

int32_t End(const DocumentBuilder& doc) { return static_cast<int32_t>(doc.bytes().size()); }

// A colour document of two layers, the first with a mask, and a merged image.
DocumentBuilder TwoLayers() {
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

const char kTwoLayersRead[] =
    "open=1 page0=1 name0=one rows0=1 props0=0/2 end0=1 page1=1 name1=two rows1=1 props1=0/2 end1=0/-60 "
    "past=0/-60 pastprops=0/0 image=1 rows=1 end=0/-60";

// Layer 0 of TwoLayers failing to start, everything else as read.
const char kLayerZeroFails[] =
    "open=1 page0=%s props0=0/2 end0=1 page1=1 name1=two rows1=1 props1=0/2 end1=0/-60 "
    "past=0/-60 pastprops=0/0 image=1 rows=1 end=0/-60";

std::string LayerZeroFails(const char* outcome) {
    char text[512];
    std::snprintf(text, sizeof text, kLayerZeroFails, outcome);
    return text;
}

// One-record documents for the depth checks.
std::vector<uint8_t> OneImageDocument(int32_t bitsPerPixel, int32_t layerCount, const qlxtest::Pixels& first,
                                      const qlxtest::Pixels& second) {
    DocumentBuilder doc(first.width, first.height, bitsPerPixel, layerCount);
    doc.SetRecord(0, qlx::record::kImageOffset, doc.AddImage(first));
    if (layerCount > 1) doc.SetRecord(1, qlx::record::kImageOffset, doc.AddImage(second));
    return doc.bytes();
}

std::vector<uint8_t> HeadOnlyLayer(uint32_t width, uint32_t height, uint32_t maskWidth, uint32_t maskHeight) {
    DocumentBuilder doc(16, 16, 24, 1);
    doc.SetRecord(0, qlx::record::kImageOffset, doc.AddImageFile(qlxtest::HeadOnlyImage(width, height, true), 1));
    doc.SetRecord(0, qlx::record::kMaskOffset,
                  doc.AddImageFile(qlxtest::HeadOnlyImage(maskWidth, maskHeight, false), 1));
    return doc.bytes();
}

// HeadOnlyLayer read: the mask fails its start; the layer image stands in for the merged image,
// and its rows cannot be decoded.
const char kHeadOnlyLayerRead[] =
    "open=1 page0=0/-11 props0=0/2 end0=0/-60 past=0/-60 pastprops=0/0 image=1 rows=0/-60 end=0/-60";

struct HostileCase {
    const char* what;
    std::function<std::vector<uint8_t>()> bytes;
    std::string read;  // the transcript of ReadEverything
};

TEST(HostileDocuments, EachStepEndsWithItsOutcomeAndNothingLeaks) {
    using namespace qlx;
    const qlxtest::Pixels grey = Pattern(6, 4, 1, 1);
    const qlxtest::Pixels colour = Pattern(6, 4, 3, 2);
    const HostileCase cases[] = {
        {"the document as built", [] { return TwoLayers().bytes(); }, kTwoLayersRead},
        {"a layer image past the end",
         [] {
             DocumentBuilder doc = TwoLayers();
             doc.SetRecord(0, record::kImageOffset, End(doc) + 1000);
             return doc.bytes();
         },
         LayerZeroFails("0/-60")},
        {"a mask past the end",
         [] {
             DocumentBuilder doc = TwoLayers();
             doc.SetRecord(0, record::kMaskOffset, End(doc) + 64);
             return doc.bytes();
         },
         LayerZeroFails("0/-60")},
        {"a layer image over the directory",
         [] {
             DocumentBuilder doc = TwoLayers();
             doc.SetRecord(0, record::kImageOffset, kDirectoryOffset);
             return doc.bytes();
         },
         LayerZeroFails("0/-60")},
        {"a layer image that is the layer's grey mask",
         [] {
             DocumentBuilder doc = TwoLayers();
             doc.SetRecord(0, record::kImageOffset, RecordField(doc, 0, record::kMaskOffset));
             return doc.bytes();
         },
         LayerZeroFails("0/-60")},
        {"a mask that is the layer's own colour image",
         [] {
             DocumentBuilder doc = TwoLayers();
             doc.SetRecord(0, record::kMaskOffset, RecordField(doc, 0, record::kImageOffset));
             return doc.bytes();
         },
         kTwoLayersRead},
        {"a name past the end",
         [] {
             DocumentBuilder doc = TwoLayers();
             doc.SetRecord(0, record::kNameOffset, End(doc) + 8);
             return doc.bytes();
         },
         "open=1 page0=1 name0= rows0=1 props0=0/2 end0=1 page1=1 name1=two rows1=1 props1=0/2 end1=0/-60 "
         "past=0/-60 pastprops=0/0 image=1 rows=1 end=0/-60"},
        {"a name over the header",
         [] {
             DocumentBuilder doc = TwoLayers();
             doc.SetRecord(0, record::kNameOffset, header::kVersion);
             return doc.bytes();
         },
         "open=1 page0=1 name0= rows0=1 props0=0/2 end0=1 page1=1 name1=two rows1=1 props1=0/2 end1=0/-60 "
         "past=0/-60 pastprops=0/0 image=1 rows=1 end=0/-60"},
        {"a text chunk over an image chunk",
         [] {
             DocumentBuilder doc = TwoLayers();
             doc.SetRecord(1, record::kTextOffset, RecordField(doc, 1, record::kImageOffset));
             return doc.bytes();
         },
         kTwoLayersRead},
        {"a text chunk past the end",
         [] {
             DocumentBuilder doc = TwoLayers();
             doc.SetRecord(1, record::kTextOffset, End(doc) + 3);
             return doc.bytes();
         },
         kTwoLayersRead},
        {"a text chunk whose ANSI count is negative",
         [] {
             DocumentBuilder doc = TwoLayers();
             TextChunk text;
             text.ansiText = "abc";
             text.ansiCount = -1;
             doc.SetRecord(1, record::kTextOffset, doc.AddTextChunk(text));
             return doc.bytes();
         },
         "open=1 page0=1 name0=one rows0=1 props0=0/2 end0=1 page1=1 name1=two rows1=1 props1=80/3 text1=0:- "
         "end1=0/-60 past=0/-60 pastprops=0/0 image=1 rows=1 end=0/-60"},
        {"a merged image past the end",
         [] {
             DocumentBuilder doc = TwoLayers();
             doc.SetHeader(header::kCompositeOffset, End(doc) + 4);
             return doc.bytes();
         },
         "open=1 page0=1 name0=one rows0=1 props0=0/2 end0=1 page1=1 name1=two rows1=1 props1=0/2 end1=0/-60 "
         "past=0/-60 pastprops=0/0 image=0/-60 end=0/-60"},
        {"a merged image that is a layer's image",
         [] {
             DocumentBuilder doc = TwoLayers();
             doc.SetHeader(header::kCompositeOffset, RecordField(doc, 1, record::kImageOffset));
             return doc.bytes();
         },
         kTwoLayersRead},
        {"no merged image and no record", [] { return DocumentBuilder(4, 4, 8, 0).bytes(); },
         "open=1 past=0/-60 pastprops=0/0 image=0/-60 end=0/-60"},
        {"a 16-bit document with one record", [&] { return OneImageDocument(16, 1, grey, grey); },
         "open=1 past=0/-60 pastprops=0/2 image=0/-60 end=0/-60"},
        {"a grey layer image in a colour document", [&] { return OneImageDocument(24, 1, grey, grey); },
         "open=1 page0=0/-60 props0=0/2 end0=0/-60 past=0/-60 pastprops=0/0 image=0/-60 end=0/-60"},
        {"a colour layer image in a grey document", [&] { return OneImageDocument(8, 1, colour, colour); },
         "open=1 page0=0/-60 props0=0/2 end0=0/-60 past=0/-60 pastprops=0/0 image=0/-60 end=0/-60"},
        {"16-bit halves of different sizes", [&] { return OneImageDocument(16, 2, grey, Pattern(6, 5, 1, 1)); },
         "open=1 past=0/-60 pastprops=0/2 image=0/-60 end=0/-60"},
        {"16-bit halves in colour", [&] { return OneImageDocument(16, 2, colour, colour); },
         "open=1 past=0/-60 pastprops=0/2 image=0/-60 end=0/-60"},
        {"a 48-bit document with a grey low half", [&] { return OneImageDocument(48, 2, colour, grey); },
         "open=1 past=0/-60 pastprops=0/2 image=0/-60 end=0/-60"},
        {"bitsPerPixel 32",
         [] {
             DocumentBuilder doc = TwoLayers();
             doc.SetHeader(header::kBitsPerPixel, 32);
             return doc.bytes();
         },
         "open=1 past=0/-60 pastprops=0/2 image=0/-60 end=0/-60"},
        {"a mask plane whose size wraps 32 bits (32769 x 131073)", [] { return HeadOnlyLayer(43691, 1, 1, 32769); },
         kHeadOnlyLayerRead},
        {"a mask plane of 65535 x 65535", [] { return HeadOnlyLayer(1, 1, 65535, 65535); }, kHeadOnlyLayerRead},
        {"a layer whose rows cannot be decoded", [] { return HeadOnlyLayer(7, 3, 7, 3); }, kHeadOnlyLayerRead},
    };
    for (const HostileCase& c : cases) {
        std::vector<uint8_t> bytes = c.bytes();
        Holdings before = Holdings::Now();
        std::string read = ReadEverything(bytes);
        EXPECT_EQ(read, c.read) << c.what;
        EXPECT_EQ(Holdings::Now(), before)
            << c.what << ": have " << Holdings::Now().Describe() << ", want " << before.Describe();
    }
}

TEST(HostileDocuments, CutShortAnywhere) {
    std::vector<uint8_t> whole = TwoLayers().bytes();
    const size_t header = qlx::header::kSize, directory = header + 2 * qlx::record::kSize;
    const size_t cuts[] = {header,           header + 50,          directory,       directory + 10, whole.size() / 4,
                           whole.size() / 2, 3 * whole.size() / 4, whole.size() - 1};
    for (size_t cut : cuts) {
        std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut));
        Holdings before = Holdings::Now();
        std::string read = ReadEverything(bytes);
        if (cut < directory) {
            EXPECT_EQ(read, "open=0/-60") << "cut at " << cut;
        } else {
            EXPECT_EQ(read.rfind("open=1 ", 0), 0u) << "cut at " << cut << ": " << read;
        }
        EXPECT_EQ(Holdings::Now(), before)
            << "cut at " << cut << ": have " << Holdings::Now().Describe() << ", want " << before.Describe();
    }
    EXPECT_EQ(ReadEverything(std::vector<uint8_t>(whole.begin(), whole.begin() + 47)), "no session");
}

// A document that uses every allocation site of a whole read once.
DocumentBuilder EverySite() {
    DocumentBuilder doc(16, 12, 24, 2);
    LayerSpec one = LayerOf(Pattern(8, 6, 3, 1));
    one.name = "one";  // UTF-8: the one name that is converted
    one.mask = Pattern(8, 6, 1, 2);
    doc.AddLayer(0, one);
    TextChunk both;
    both.ansiText = "Hi";
    both.unicodeText = u"Hey";
    doc.SetRecord(0, qlx::record::kTextOffset, doc.AddTextChunk(both));

    LayerSpec two = LayerOf(Pattern(5, 4, 3, 3));
    two.mask = Pattern(5, 4, 1, 4);
    doc.AddLayer(1, two);
    doc.SetRecord(1, qlx::record::kNameOffset, doc.AddName("two", qlx::kNameEncodingAnsi));
    TextChunk ansi;
    ansi.ansiText = "Yo";
    doc.SetRecord(1, qlx::record::kTextOffset, doc.AddTextChunk(ansi));
    doc.AddMergedImage(Pattern(16, 12, 3, 5));
    return doc;
}

const char kEverySiteRead[] =
    "open=1 page0=1 name0=one rows0=1 props0=80/3 text0=4:Hey end0=1 "
    "page1=1 name1=two rows1=1 props1=80/3 text1=3:Yo end1=0/-60 "
    "past=0/-60 pastprops=0/0 image=1 rows=1 end=0/-60";

std::string Replaced(const std::string& text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    if (at == std::string::npos) return "(no '" + from + "' in the transcript)";
    return text.substr(0, at) + to + text.substr(at + from.size());
}

// Every heap allocation of a whole read, in order, failing alone: each site's outcome.
TEST(FailingPlatform, EachAllocationSiteHasItsOutcome) {
    struct Site {
        const char* what;
        std::string read;
    } sites[] = {
        {"session record", "no session"},
        {"directory", "open=0/-11"},
        {"layer 0 window", Replaced(kEverySiteRead, "page0=1 name0=one rows0=1", "page0=0/-60")},
        {"layer 0 mask window", Replaced(kEverySiteRead, "page0=1 name0=one rows0=1", "page0=0/-60")},
        {"layer 0 mask plane", Replaced(kEverySiteRead, "page0=1 name0=one rows0=1", "page0=0/-11")},
        {"layer 0 row buffer", Replaced(kEverySiteRead, "page0=1 name0=one rows0=1", "page0=0/-11")},
        {"layer 0 ANSI text buffer (the UTF-16 text replaces it)", kEverySiteRead},
        {"layer 0 ANSI text block (the UTF-16 text replaces it)", kEverySiteRead},
        {"layer 0 UTF-16 text block", Replaced(kEverySiteRead, "text0=4:Hey", "text0=3:-")},
        {"layer 1 window", Replaced(kEverySiteRead, "page1=1 name1=two rows1=1", "page1=0/-60")},
        {"layer 1 mask window", Replaced(kEverySiteRead, "page1=1 name1=two rows1=1", "page1=0/-60")},
        {"layer 1 mask plane", Replaced(kEverySiteRead, "page1=1 name1=two rows1=1", "page1=0/-11")},
        {"layer 1 row buffer", Replaced(kEverySiteRead, "page1=1 name1=two rows1=1", "page1=0/-11")},
        {"layer 1 ANSI text buffer", Replaced(kEverySiteRead, "text1=3:Yo", "text1=3:-")},
        {"layer 1 ANSI text block", Replaced(kEverySiteRead, "text1=3:Yo", "text1=3:-")},
        {"merged image window", Replaced(kEverySiteRead, "image=1 rows=1", "image=0/-60")},
        {"merged image row buffer", Replaced(kEverySiteRead, "image=1 rows=1", "image=0/-11")},
    };
    std::vector<uint8_t> bytes = EverySite().bytes();
    Holdings before = Holdings::Now();
    int64_t allocations = zelPltfmTestAllocations();
    ASSERT_EQ(ReadEverything(bytes), kEverySiteRead);
    ASSERT_EQ(zelPltfmTestAllocations() - allocations, static_cast<int64_t>(std::size(sites)))
        << "a whole read allocates once per site of the table";

    for (size_t k = 0; k < std::size(sites); ++k) {
        zelPltfmTestFailAllocation(static_cast<int32_t>(k + 1));
        std::string read = ReadEverything(bytes);
        zelPltfmTestFailAllocation(0);
        EXPECT_EQ(read, sites[k].read) << "allocation " << k + 1 << ", " << sites[k].what;
        EXPECT_EQ(Holdings::Now(), before)
            << sites[k].what << ": have " << Holdings::Now().Describe() << ", want " << before.Describe();
    }
}

TEST(FailingPlatform, AFailedNameConversionGivesAnEmptyName) {
    std::vector<uint8_t> bytes = EverySite().bytes();
    Holdings before = Holdings::Now();
    zelPCMacTestFailConversion(1);
    std::string read = ReadEverything(bytes);
    zelPCMacTestFailConversion(0);
    EXPECT_EQ(read, Replaced(kEverySiteRead, "name0=one", "name0="));
    zelPCMacTestFailConversion(2);
    EXPECT_EQ(ReadEverything(bytes), kEverySiteRead) << "the only name converted is layer 0's";
    zelPCMacTestFailConversion(0);
    EXPECT_EQ(Holdings::Now(), before) << "have " << Holdings::Now().Describe() << ", want " << before.Describe();
}

// The codec failing at each of its calls during a start gives -60 (a mask's rows: -11).
TEST(FailingPlatform, EachCodecCallOfAStartHasItsOutcome) {
    struct Site {
        ZelIOTestCall call;
        int32_t n;
        const char* what;
        std::string read;
    } sites[] = {
        {kZelIOTestOpen, 1, "layer 0 image", Replaced(kEverySiteRead, "page0=1 name0=one rows0=1", "page0=0/-60")},
        {kZelIOTestOpen, 2, "layer 0 mask", Replaced(kEverySiteRead, "page0=1 name0=one rows0=1", "page0=0/-60")},
        {kZelIOTestStartRead, 1, "layer 0 image", Replaced(kEverySiteRead, "page0=1 name0=one rows0=1", "page0=0/-60")},
        {kZelIOTestStartRead, 2, "layer 0 mask", Replaced(kEverySiteRead, "page0=1 name0=one rows0=1", "page0=0/-60")},
        {kZelIOTestReadRows, 1, "layer 0 mask rows",
         Replaced(kEverySiteRead, "page0=1 name0=one rows0=1", "page0=0/-11")},
        {kZelIOTestReadRows, 2, "layer 0 first row", Replaced(kEverySiteRead, "rows0=1", "rows0=0/-60")},
        {kZelIOTestOpen, 5, "merged image", Replaced(kEverySiteRead, "image=1 rows=1", "image=0/-60")},
    };
    std::vector<uint8_t> bytes = EverySite().bytes();
    Holdings before = Holdings::Now();
    for (const Site& s : sites) {
        zelIOTestFailCall(s.call, s.n);
        std::string read = ReadEverything(bytes);
        zelIOTestReset();
        EXPECT_EQ(read, s.read) << s.what;
        EXPECT_EQ(Holdings::Now(), before)
            << s.what << ": have " << Holdings::Now().Describe() << ", want " << before.Describe();
    }
}

}  // namespace
