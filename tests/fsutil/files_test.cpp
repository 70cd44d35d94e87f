#include <gtest/gtest.h>

#include "fsutil/files.hpp"
#include "fsutil/path.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "testutil/desktop.hpp"
#include "testutil/tempdir.hpp"

using namespace quovina;

TEST(Files, ExistenceTests) {
    testutil::TempDir dir;
    const auto file = dir.write("a.txt", "x");
    EXPECT_TRUE(fsutil::fileExists(file));
    EXPECT_FALSE(fsutil::dirExists(file));
    EXPECT_TRUE(fsutil::dirExists(dir.path()));
    EXPECT_FALSE(fsutil::fileExists(dir.path()));
    EXPECT_FALSE(fsutil::fileExists(dir.join("missing")));
    EXPECT_FALSE(fsutil::dirExists(dir.join("missing")));
}

TEST(Files, CopyCreatesFoldersAndReplacesLongerContent) {
    testutil::TempDir dir;
    const auto source = dir.write("src.bin", std::string("court"));
    const auto target = dir.join(path::join("a", "b", "c", "dst.bin"));
    ASSERT_TRUE(fsutil::copyFile(source, target));
    EXPECT_EQ(*platform::readFile(target), "court");

    const auto longer = dir.write("long.bin", std::string(10000, 'L'));
    ASSERT_TRUE(fsutil::copyFile(source, longer));
    EXPECT_EQ(*platform::readFile(longer), "court");  // the old tail is gone
}

TEST(Files, CopyOntoItselfDoesNothing) {
    testutil::TempDir dir;
    const auto file = dir.write("same.txt", "garde-moi");
    ASSERT_TRUE(fsutil::copyFile(file, path::join(dir.path(), ".", "same.txt")));
    EXPECT_EQ(*platform::readFile(file), "garde-moi");
#ifdef _WIN32
    // Letter case is ignored by the file system: still the same file.
    std::string upper = file;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(fsutil::copyFile(file, upper));
    EXPECT_EQ(*platform::readFile(file), "garde-moi");
#endif
}

TEST(Files, CopyFromMissingSourceCreatesNothing) {
    testutil::TempDir dir;
    const auto target = dir.join(path::join("new", "dst"));
    EXPECT_FALSE(fsutil::copyFile(dir.join("missing"), target));
    EXPECT_FALSE(fsutil::dirExists(dir.join("new")));
}

TEST(Files, DesktopAndDefaultFolders) {
#ifdef _WIN32
    // The shell's Desktop, where it was moved to (even a folder that is not there), whatever
    // USERPROFILE says.
    testutil::TempDir dir;
    testutil::DesktopRedirect moved(dir.join("Bureau synchronisé"));
    testutil::EnvOverride profile("USERPROFILE", std::nullopt);
    EXPECT_EQ(fsutil::desktopDir(), dir.join("Bureau synchronisé"));
#else
    testutil::EnvOverride profile("USERPROFILE", std::nullopt);
    EXPECT_EQ(fsutil::desktopDir(), "");
    testutil::EnvOverride emptyProfile("USERPROFILE", "");
    EXPECT_EQ(fsutil::desktopDir(), "");
    testutil::EnvOverride someProfile("USERPROFILE", "/home/anne");
    EXPECT_EQ(fsutil::desktopDir(), "/home/anne/Desktop");
#endif

    testutil::EnvOverride local("LOCALAPPDATA", std::nullopt);
    EXPECT_EQ(fsutil::defaultInstallDir(), "Quovina");
}

TEST(Files, ReparsePoints) {
    testutil::TempDir dir;
    EXPECT_FALSE(fsutil::isReparsePoint(dir.path()));
    EXPECT_FALSE(fsutil::isReparsePoint(dir.join("missing")));
    EXPECT_FALSE(fsutil::isReparsePoint(std::string("a\0b", 3)));
    const auto link = testutil::makeDirectoryLink(dir.join("target"), dir.join("lien"));
    if (!link) GTEST_SKIP() << "cannot make a directory link here";
    EXPECT_TRUE(fsutil::isReparsePoint(dir.join("lien")));
    EXPECT_TRUE(fsutil::dirExists(dir.join("lien")));  // existence follows the link
}
