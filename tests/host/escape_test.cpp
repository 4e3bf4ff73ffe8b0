// What the host prints cannot drive a terminal: control and bidirectional characters come out as
// escapes, in its messages and in its JSON alike.
#include <gtest/gtest.h>

#include "host/files/escapes.h"
#include "host/files/json.h"

namespace {

TEST(HostEscapes, ControlAndBidirectionalCharactersAreShownEscaped) {
    const struct {
        const char* text;
        const char* printable;  // for a terminal
        const char* json;       // as a JSON string
    } cases[] = {
        {"plain Łódź 東京", "plain Łódź 東京", "\"plain Łódź 東京\""},
        {"\x1b[41mred\x1b[0m", "\\u001b[41mred\\u001b[0m", "\"\\u001b[41mred\\u001b[0m\""},
        {"bell\x07 del\x7f", "bell\\u0007 del\\u007f", "\"bell\\u0007 del\\u007f\""},
        {"line\nnext\r", "line\\u000anext\\u000d", "\"line\\nnext\\r\""},
        {"csi \xc2\x9b" "31m nel \xc2\x85", "csi \\u009b31m nel \\u0085", "\"csi \\u009b31m nel \\u0085\""},
        {"\xe2\x80\xae" "gnp.exe", "\\u202egnp.exe", "\"\\u202egnp.exe\""},
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202a\\u202b\\u202c\\u202d",
         "\"\\u202a\\u202b\\u202c\\u202d\""},
        {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069",
         "\"\\u2066\\u2067\\u2068\\u2069\""},
        {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u200e\\u200f\\u061c", "\"\\u200e\\u200f\\u061c\""},
        // A lone byte of the C1 range, which an 8-bit terminal takes as CSI, is no UTF-8: JSON
        // replaces it.
        {"lone \x9b" "31m", "lone \\x9b31m", "\"lone \xef\xbf\xbd" "31m\""},
        {"cut \xe2\x80", "cut \\xe2\\x80", "\"cut \xef\xbf\xbd\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qlxhost::Printable(c.text), c.printable) << c.text;
        EXPECT_EQ(qlxhost::JsonScalarText(qlxhost::Json(c.text)), c.json) << c.text;
    }
    EXPECT_EQ(qlxhost::Printable("two\nlines", true), "two\nlines");
}

TEST(HostEscapes, JsonStaysJsonThatReadsBackAsTheSameText) {
    const std::string text = "\x1b\xc2\x9b\xe2\x80\xae\x7f ok";
    qlxhost::Json value;
    std::string error;
    ASSERT_TRUE(qlxhost::ParseJson(qlxhost::JsonText(qlxhost::Json::array({text})), value, error)) << error;
    EXPECT_EQ(value[0].get<std::string>(), text);
}

}  // namespace
