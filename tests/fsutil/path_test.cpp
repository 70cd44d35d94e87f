#include <gtest/gtest.h>

#include "fsutil/files.hpp"
#include "fsutil/path.hpp"

using namespace quovina;

TEST(WindowsPath, Clean) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"C:\\A\\..\\B", "C:\\B"},
        {"c:\\b\\", "c:\\b"},
        {"C:/Users//Anne/./Quovina/", "C:\\Users\\Anne\\Quovina"},
        {"C:\\..\\..", "C:\\"},
        {"C:", "C:."},
        {"..\\a\\..\\..", "..\\.."},
        {"\\\\serveur\\partage\\x\\..", "\\\\serveur\\partage\\"},
        {"//serveur/partage/y", "\\\\serveur\\partage\\y"},
        {"", "."},
    };
    for (const auto& c : cases) EXPECT_EQ(path::win::clean(c.in), c.out) << c.in;
}

TEST(WindowsPath, AbsoluteJoinBaseDir) {
    EXPECT_TRUE(path::win::isAbsolute("C:\\x"));
    EXPECT_TRUE(path::win::isAbsolute("\\\\srv\\share\\x"));
    EXPECT_FALSE(path::win::isAbsolute("C:x"));
    EXPECT_FALSE(path::win::isAbsolute("\\x"));
    EXPECT_EQ(path::win::join("C:\\Quovina", "program\\app"), "C:\\Quovina\\program\\app");
    EXPECT_EQ(path::win::baseName("C:\\Quovina\\uninstall.exe"), "uninstall.exe");
    EXPECT_EQ(path::win::dirName("C:\\Quovina\\uninstall.exe"), "C:\\Quovina");
    EXPECT_EQ(path::win::dirName("C:\\x"), "C:\\");
}

TEST(WindowsPath, SamePathIgnoresCaseRedundancyAndTrailingSeparator) {
    EXPECT_TRUE(fsutil::sameWindowsPath("C:\\A\\..\\B", "c:\\b\\"));
    EXPECT_TRUE(fsutil::sameWindowsPath("C:\\Users\\ÉLODIE\\Quovina", "c:/users/élodie//quovina"));
    EXPECT_FALSE(fsutil::sameWindowsPath("C:\\Quovina", "D:\\Quovina"));
    EXPECT_FALSE(fsutil::sameWindowsPath("C:\\Quovina", "C:\\Quovina2"));
}

TEST(PosixPath, CleanAndJoin) {
    EXPECT_EQ(path::posix::clean("/a/./b//../c/"), "/a/c");
    EXPECT_EQ(path::posix::clean("/../x"), "/x");
    EXPECT_EQ(path::posix::clean("a/../.."), "..");
    EXPECT_EQ(path::posix::join("/opt/q", "program/app"), "/opt/q/program/app");
    EXPECT_EQ(path::posix::dirName("/opt/q/x.exe"), "/opt/q");
    EXPECT_EQ(path::posix::baseName("/opt/q/"), "q");
}
