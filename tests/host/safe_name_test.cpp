// Layer file names: whatever a document calls its layers, extract writes only plain names.
#include <gtest/gtest.h>

#include <set>

#include "host/model/safe_name.h"

namespace {

// All rows pass index 0, so the wanted names share the prefix 00- and only the treatment of the
// layer's name varies. An escape byte becomes an underscore, while the C1 control and the
// direction marks vanish.
TEST(HostLayerFileName, TurnsHostileNamesIntoPlainOnes) {
    const struct {
        const char* name;
        const char* want;
    } cases[] = {
        {"Sky", "00-Sky.png"},
        {"../x", "00-_x.png"},
        {"a/b", "00-a_b.png"},
        {"a\\b:c*d?e\"f<g>h|i", "00-a_b_c_d_e_f_g_h_i.png"},
        {"", "00-layer.png"},
        {"..", "00-layer.png"},
        {".hidden", "00-hidden.png"},
        {"tab\there\nnew\x7f", "00-tab_here_new_.png"},
        {"name. ", "00-name.png"},
        {"Łódź – 東京", "00-Łódź – 東京.png"},
        {"\xff\xfe", "00-\xEF\xBF\xBD\xEF\xBF\xBD.png"},
        // Escape sequences, a C1 control (U+009B) and a right-to-left override (U+202E).
        {"\x1b[41mX\x1b[0m\xc2\x9b" "1m\xe2\x80\xaegnp.exe", "00-_[41mX_[0m1mgnp.exe.png"},
        {"a\xe2\x81\xa6" "b\xe2\x81\xa9" "c\xd8\x9c" "d\xe2\x80\x8f", "00-abcd.png"},
    };
    for (const auto& c : cases) {
        // A fresh set for each row: the empty name and ".." both give 00-layer.png, and a shared
        // set would make the second one a duplicate.
        std::set<std::string> taken;
        EXPECT_EQ(qlxhost::LayerFileName(0, c.name, taken), c.want) << "layer name \"" << c.name << "\"";
    }
}

TEST(HostLayerFileName, CapsTheLengthOnACharacterBoundary) {
    std::set<std::string> taken;
    const std::string name =
        qlxhost::LayerFileName(7, std::string(40, 'a') + std::string(20, '\xE6') + "東京東京東京東京", taken);
    // Cuts the three bytes of "07-" and the four of ".png", as the cap is checked on the name part
    // alone.
    const std::string part = name.substr(3, name.size() - 3 - 4);
    EXPECT_LE(part.size(), qlxhost::kMaxNameBytesInFileName) << "have " << part.size() << " bytes";
    EXPECT_EQ(name.substr(0, 3), "07-");
    // Whole characters only: the last one decodes.
    const std::string sample = qlxhost::SafeNamePart(std::string(63, 'a') + "東");
    // The last character takes three bytes, 66 in all, and is dropped whole instead of leaving one
    // or two of its bytes.
    EXPECT_EQ(sample, std::string(63, 'a')) << "have " << sample.size() << " bytes";
}

TEST(HostLayerFileName, IsUniqueIgnoringCaseAndNeverTakesTheFixedNames) {
    std::set<std::string> taken = {"merged.png", "manifest.json"};
    // The test never adds to the set itself, so the suffixes below depend on each call recording
    // the name it returns.
    const std::string first = qlxhost::LayerFileName(1, "Same", taken);
    const std::string second = qlxhost::LayerFileName(1, "same", taken);
    const std::string third = qlxhost::LayerFileName(1, "SAME", taken);
    EXPECT_EQ(first, "01-Same.png");
    EXPECT_EQ(second, "01-same-2.png");
    EXPECT_EQ(third, "01-SAME-3.png");
    EXPECT_EQ(qlxhost::LayerFileName(100, "x", taken), "100-x.png");
}

}  // namespace
