#include <gtest/gtest.h>

#include "common/error.hpp"
#include "common/text.hpp"

using namespace quovina;

TEST(Error, WrapNamesTheWholeChain) {
    const Error cause("accès refusé");
    EXPECT_EQ(wrap("sauvegarde de launcher.json", wrap("copie", cause)).message(),
              "sauvegarde de launcher.json : copie : accès refusé");
}

TEST(Text, Utf16RoundTripAndInvalidInput) {
    const std::string samples[] = {"", "abc", "Dossier d’Anne é", "\xF0\x9F\x8E\xAC film", "日本語"};
    for (const auto& s : samples) EXPECT_EQ(text::toUtf8(text::toUtf16(s)), s) << s;
    EXPECT_EQ(text::toUtf16("\xF0\x9F\x8E\xAC").size(), 2u);  // surrogate pair
    EXPECT_EQ(text::toUtf8(text::toUtf16("a\xFF"
                                         "b")),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(text::toUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Text, TrimRemovesAsciiAndUnicodeBlanks) {
    EXPECT_EQ(text::trim("  \t2.13.4\r\n"), "2.13.4");
    EXPECT_EQ(text::trim("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break space, ideographic space
    EXPECT_EQ(text::trim(" \r\n "), "");
    EXPECT_EQ(text::trim("é"), "é");
}

TEST(Text, CaseFoldingIsUnicodeAware) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"C:\\Users\\ÉLODIE", "c:\\users\\élodie", true},
        {"ΣΊΣΥΦΟΣ", "σίσυφοσ", true},
        {"Straße", "STRASSE", false},  // simple folding never expands ß
        {"ǅ", "ǆ", true},
        {"a", "b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(text::equalFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
}
