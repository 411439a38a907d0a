// The core's shared text helpers: each reader trims its own set of blanks, and words
// split at every blank a stream would skip.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/Text.h"

namespace {

TEST(TextHelpers, TrimTakesOffOnlyTheGivenCharactersAtTheEnds) {
    struct Case {
        const char* text;
        const char* set;
        const char* trimmed;
        const char* end;  // TrimEnd
    };
    const Case cases[] = {
        {"  a b \t", " \t", "a b", "  a b"},
        {"\t a\r\n", " \t", "a\r\n", "\t a\r\n"},  // CR and LF are kept unless named
        {"\t a\r\n", " \t\r\n", "a", "\t a"},
        {" a\r", " \t\r", "a", " a"},
        {"a \t", " ", "a \t", "a \t"},  // a tab is not a space
        {" \t\r\n", " \t\r\n", "", ""},
        {"", " ", "", ""},
        {"x", " ", "x", "x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Trim(c.text, c.set), c.trimmed) << '"' << c.text << '"';
        EXPECT_EQ(TrimEnd(c.text, c.set), c.end) << '"' << c.text << '"';
    }
}

TEST(TextHelpers, SplitWordsSplitsWhereAStreamDoes) {
    const char* lines[] = {"", "   ", "one", " ANALOG_SCALE  -1\t2\r\n", "a\vb\fc", "x  ", "\tlast word"};
    for (const char* line : lines) {
        std::istringstream in(line);
        std::vector<std::string> streamed;
        for (std::string w; in >> w;) streamed.push_back(w);
        EXPECT_EQ(SplitWords(line), streamed) << '"' << line << '"';
    }
}

TEST(TextHelpers, LowerAsciiChangesOnlyAToZ) {
    EXPECT_EQ(LowerAscii("SETUP_12.Txt"), "setup_12.txt");
    EXPECT_EQ(LowerAscii("\xC4\xD6[@]"), "\xC4\xD6[@]");
    EXPECT_EQ(UpperCase("abc-Z9"), "ABC-Z9");
    EXPECT_EQ(LowerCase("ABC-z9"), "abc-z9");
}

}  // namespace
