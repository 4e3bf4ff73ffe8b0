// Failing platforms under a whole read: every allocation site, the name conversion and every codec
// call of a start, each failing alone, ends with its own outcome and leaves nothing behind. (The
// hostile documents themselves are files, in tests/data/hostile.)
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
#include "tests/read/transcript.h"
#include "tests/support/document_builder.h"

namespace {

using qlxread::Holdings;
using qlxread::ReadEverything;
using qlxtest::DocumentBuilder;
using qlxtest::LayerOf;
using qlxtest::LayerSpec;
using qlxtest::Pattern;
using qlxtest::TextChunk;

// A document that uses every allocation site of a whole read once.
DocumentBuilder EverySite() {
    DocumentBuilder doc(16, 12, 24, 2);
    LayerSpec one = LayerOf(Pattern(8, 6, 3, 1));
    one.name = "one";  // UTF-8: the one name that is converted
    one.mask = Pattern(8, 6, 1, 2);
    doc.AddLayer(0, one);
    TextChunk both;
    // Layer 0 carries both text forms. The reader builds the ANSI text first and then replaces it
    // with the UTF-16 text, so the transcript shows Hey and not Hi.
    both.ansiText = "Hi";
    both.unicodeText = u"Hey";
    doc.SetRecord(0, qlx::record::kTextOffset, doc.AddTextChunk(both));

    LayerSpec two = LayerOf(Pattern(5, 4, 3, 3));
    two.mask = Pattern(5, 4, 1, 4);
    doc.AddLayer(1, two);
    // This name is stored as ANSI and is not converted, which leaves layer 0's name as the only
    // one passing through the conversion.
    doc.SetRecord(1, qlx::record::kNameOffset, doc.AddName("two", qlx::kNameEncodingAnsi));
    TextChunk ansi;
    ansi.ansiText = "Yo";
    doc.SetRecord(1, qlx::record::kTextOffset, doc.AddTextChunk(ansi));
    doc.AddMergedImage(Pattern(16, 12, 3, 5));
    return doc;
}

// The transcript of an undisturbed read. A failed step is written as result/error code, so
// end1=0/-60 and past=0/-60 belong to a normal run off the end of the layers. In the text entries
// the number is one more than the count of letters: 4 for Hey, 3 for Yo.
const char kEverySiteRead[] =
    "open=1 page0=1 name0=one rows0=1 props0=80/3 text0=4:Hey end0=1 "
    "page1=1 name1=two rows1=1 props1=80/3 text1=3:Yo end1=0/-60 "
    "past=0/-60 pastprops=0/0 image=1 rows=1 end=0/-60";

std::string Replaced(const std::string& text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    // A missing pattern returns a message instead of the unchanged text. Otherwise a mistyped
    // pattern would make the test expect an undisturbed read.
    if (at == std::string::npos) return "(no '" + from + "' in the transcript)";
    return text.substr(0, at) + to + text.substr(at + from.size());
}

// Every heap allocation of a whole read, in order, failing alone: each site's outcome.
TEST(FailingPlatform, EachAllocationSiteHasItsOutcome) {
    // The entries stand in the order in which a read allocates, and entry k describes allocation k
    // + 1. A failed start removes a layer's name and rows from the transcript, but its properties
    // and text and everything after it are still read. A change in allocation order means
    // reordering this table.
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
    // This must hold before the loop runs: the table is indexed by allocation number, so one extra
    // or missing allocation would compare the later outcomes with the wrong entries.
    ASSERT_EQ(zelPltfmTestAllocations() - allocations, static_cast<int64_t>(std::size(sites)))
        << "a whole read allocates once per site of the table";

    for (size_t k = 0; k < std::size(sites); ++k) {
        // Allocations are numbered from 1, so k = 0 fails the session record and k = 1 the
        // directory.
        zelPltfmTestFailAllocation(static_cast<int32_t>(k + 1));
        std::string read = ReadEverything(bytes);
        // The failure is switched off before the checks, so it cannot reach the next round or a
        // later test.
        zelPltfmTestFailAllocation(0);
        EXPECT_EQ(read, sites[k].read) << "allocation " << k + 1 << ", " << sites[k].what;
        // What is held afterwards must equal what was held before the first read, which shows that
        // each failure path releases what it had already acquired.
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
    // Only the name is lost: the layer still starts and its rows are still read.
    EXPECT_EQ(read, Replaced(kEverySiteRead, "name0=one", "name0="));
    // The second conversion is set to fail but never happens, so the transcript stays complete.
    zelPCMacTestFailConversion(2);
    EXPECT_EQ(ReadEverything(bytes), kEverySiteRead) << "the only name converted is layer 0's";
    zelPCMacTestFailConversion(0);
    EXPECT_EQ(Holdings::Now(), before) << "have " << Holdings::Now().Describe() << ", want " << before.Describe();
}

// The codec failing at each of its calls during a start gives -60 (a mask's rows: -11).
TEST(FailingPlatform, EachCodecCallOfAStartHasItsOutcome) {
    struct Site {
        ZelIOTestCall call;
        // Which occurrence of the call fails, counted from 1 over the whole read. Each layer opens
        // its image and then its mask, so opens 1 and 2 belong to layer 0, 3 and 4 to layer 1, and
        // the merged image is number 5.
        int32_t n;
        const char* what;
        // A mask is read during the start, so the first row call belongs to it and its failure
        // refuses the page with -11. The second row call comes after a successful start, so the
        // name remains and only the rows fail.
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
        // The reset comes before the checks so that no failure stays set for the next site.
        zelIOTestReset();
        EXPECT_EQ(read, s.read) << s.what;
        EXPECT_EQ(Holdings::Now(), before)
            << s.what << ": have " << Holdings::Now().Describe() << ", want " << before.Describe();
    }
}

}  // namespace
