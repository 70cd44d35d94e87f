#include <gtest/gtest.h>

#include <random>

#include "platform/cmdline.hpp"

using namespace quovina::platform;

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
    EXPECT_EQ(quoteWindowsArgument("simple"), "simple");
    EXPECT_EQ(quoteWindowsArgument(""), "\"\"");
    EXPECT_EQ(quoteWindowsArgument("a b"), "\"a b\"");
    EXPECT_EQ(quoteWindowsArgument("C:\\dossier avec blanc\\"), "\"C:\\dossier avec blanc\\\\\"");
    EXPECT_EQ(quoteWindowsArgument("dit \"oui\""), "\"dit \\\"oui\\\"\"");
    EXPECT_EQ(quoteWindowsArgument("a\\\\\"b"), "\"a\\\\\\\\\\\"b\"");
    EXPECT_EQ(buildWindowsCommandLine("C:\\Program Files\\x.exe", {"/IM", "a b"}),
              "\"C:\\Program Files\\x.exe\" /IM \"a b\"");
}

// Every argument comes back unchanged through the standard parsing, whatever it holds.
TEST(WindowsCommandLine, RoundTripsArbitraryArguments) {
    const std::vector<std::string> fixed = {"",         " ",
                                            "\"",       "\\",
                                            "\\\"",     "a\\",
                                            "a\\\\",    "\t",
                                            "é è",      "\\\\srv\\x y\\",
                                            "--target", "C:\\Users\\Anne d’Arc\\",
                                            "%PATH%",   "a&b|c^d",
                                            "\"\""};
    std::mt19937 random(12345);
    const std::string alphabet = "ab \\\"\t'&%^é";
    std::vector<std::vector<std::string>> cases = {fixed};
    for (int i = 0; i < 500; ++i) {
        std::vector<std::string> args(random() % 5);
        for (auto& a : args) {
            const size_t length = random() % 8;
            for (size_t k = 0; k < length; ++k) {
                const size_t pick = random() % (alphabet.size() - 1);
                if (alphabet[pick] == '\xC3')
                    a += "é";
                else if (alphabet[pick] != '\xA9')
                    a += alphabet[pick];
            }
        }
        cases.push_back(args);
    }
    for (const auto& args : cases) {
        const auto parsed = splitWindowsCommandLine(buildWindowsCommandLine("C:\\p\\prog.exe", args));
        ASSERT_EQ(parsed.size(), args.size() + 1);
        EXPECT_EQ(parsed[0], "C:\\p\\prog.exe");
        for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(parsed[i + 1], args[i]);
    }
}
