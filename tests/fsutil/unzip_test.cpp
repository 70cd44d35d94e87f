#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/wide.hpp"
#else
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cstdio>

#include "fsutil/files.hpp"
#include "fsutil/path.hpp"
#include "fsutil/unzip.hpp"
#include "fsutil/zipreader.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "runstate/state.hpp"
#include "testutil/tempdir.hpp"
#include "zipbuilder.hpp"

using namespace quovina;
using testutil::buildZip;
using testutil::ZipItem;

namespace {

std::string read(const std::string& file) { return platform::readFile(file).value_or("<absent>"); }

// Every file below `root`, as sorted relative paths with '/' separators.
void listFiles(const std::string& root, const std::string& prefix, std::vector<std::string>& out) {
    auto entries = platform::listDirectory(path::join(root, prefix));
    if (!entries) return;
    for (const auto& e : *entries) {
        const std::string relative = prefix.empty() ? e.name : prefix + "/" + e.name;
        if (e.isDirectory)
            listFiles(root, relative, out);
        else
            out.push_back(relative);
    }
}
std::vector<std::string> filesBelow(const std::string& root) {
    std::vector<std::string> out;
    listFiles(root, "", out);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(Unzip, ExtractsStoredDeflatedFoldersAndZip64) {
    testutil::TempDir dir;
    const std::string big(300000, 'a');
    const auto archive = dir.write("a.zip", buildZip(
                                                {
                                                    {"python311.dll", big},
                                                    {"Lib/", "", false, 3 << 8, 040755u << 16},
                                                    {"Lib/os.py", "import sys\n", false},
                                                    {"vide.txt", ""},
                                                    {"zip64.bin", "grand", true, 3 << 8, 0100644u << 16, {}, {}, true},
                                                },
                                                true));
    const auto out = dir.join("sortie");
    ASSERT_TRUE(fsutil::unzipArchive(archive, out));
    EXPECT_EQ(read(path::join(out, "python311.dll")), big);
    EXPECT_EQ(read(path::join(out, "Lib", "os.py")), "import sys\n");
    EXPECT_EQ(read(path::join(out, "vide.txt")), "");
    EXPECT_EQ(read(path::join(out, "zip64.bin")), "grand");
    EXPECT_TRUE(fsutil::dirExists(path::join(out, "Lib")));
}

TEST(Unzip, UnsafeNamesAreRefusedBeforeAnythingOfThemIsWritten) {
    for (const std::string name : {"../evil.txt", "sub/../../evil.txt", "..\\evil.txt", "sub\\..\\..\\evil.txt"}) {
        testutil::TempDir dir;
        const auto archive = dir.write("a.zip", buildZip({{"ok.txt", "ok"}, {name, "mal"}}));
        const auto out = dir.join("out");
        const auto result = fsutil::unzipArchive(archive, out);
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error().message(), "archive ZIP contenant un chemin non sûr") << name;
        EXPECT_EQ(read(path::join(out, "ok.txt")), "ok");  // entries before it stay
        EXPECT_FALSE(fsutil::fileExists(dir.join("evil.txt"))) << name;
        EXPECT_FALSE(fsutil::fileExists(path::join(path::dirName(dir.path()), "evil.txt"))) << name;
    }
}

TEST(Unzip, SiblingFolderWithTheSamePrefixIsOutside) {
    testutil::TempDir dir;
    const auto archive = dir.write("a.zip", buildZip({{"../out2/x.txt", "mal"}}));
    ASSERT_FALSE(fsutil::unzipArchive(archive, dir.join("out")));
    EXPECT_FALSE(fsutil::fileExists(dir.join("out2/x.txt")));
}

// Letter case is no containment: "ſ" folds to "s" and the Kelvin sign to "k", so these names fold
// to the destination's own path while they name a folder beside it.
TEST(Unzip, NamesThatOnlyFoldLikeTheDestinationAreOutside) {
    const std::string longS = "\xC5\xBF", kelvin = "\xE2\x84\xAA";
    const std::string refused[] = {"../de" + longS + "k/evil.txt", "../des" + kelvin + "/evil.txt",
                                   "../de" + longS + "k", "../Desk/evil.txt"};
    for (const auto& name : refused) {
        testutil::TempDir dir;
        const auto archive = dir.write("a.zip", buildZip({{"ok.txt", "ok"}, {name, "mal"}}));
        const auto result = fsutil::unzipArchive(archive, dir.join("desk"));
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error().message(), "archive ZIP contenant un chemin non sûr") << name;
        EXPECT_EQ(filesBelow(dir.path()), (std::vector<std::string>{"a.zip", "desk/ok.txt"})) << name;
    }
    // As folder entries they can only be the destination itself: accepted, and nothing is made
    // beside it. The same letters inside the destination are ordinary names.
    const ZipItem folder{"", "", false, 3 << 8, 040755u << 16};
    std::vector<ZipItem> items;
    for (const std::string& name : {"../de" + longS + "k/", "../des" + kelvin + "/", std::string("../Desk/")}) {
        items.push_back(folder);
        items.back().name = name;
    }
    items.push_back({longS + "/" + kelvin + ".txt", "dedans"});
    testutil::TempDir dir;
    const auto archive = dir.write("a.zip", buildZip(items));
    ASSERT_TRUE(fsutil::unzipArchive(archive, dir.join("desk")));
    EXPECT_EQ(filesBelow(dir.path()), (std::vector<std::string>{"a.zip", "desk/" + longS + "/" + kelvin + ".txt"}));
    auto beside = platform::listDirectory(dir.path());
    ASSERT_TRUE(beside);
    EXPECT_EQ(beside->size(), 2u);
}

TEST(Unzip, NamesThatStayInsideAreCleaned) {
    testutil::TempDir dir;
    const auto archive = dir.write("a.zip", buildZip({
                                                {"./", "", false, 3 << 8, 040755u << 16},
                                                {"sub/../x.txt", "x"},
                                                {"a\\b\\c.txt", "c"},
                                                {"/absolu.txt", "abs"},
                                                {"d//e/./f.txt", "f"},
                                            }));
    const auto out = dir.join("out");
    ASSERT_TRUE(fsutil::unzipArchive(archive, out));
    EXPECT_EQ(filesBelow(out), (std::vector<std::string>{"a/b/c.txt", "absolu.txt", "d/e/f.txt", "x.txt"}));
}

TEST(Unzip, DestinationInAnotherLetterCaseIsNotUnsafe) {
#ifndef _WIN32
    GTEST_SKIP() << "letter case is significant in POSIX paths";
#endif
    testutil::TempDir dir;
    ASSERT_TRUE(platform::createDirectories(dir.join("Sortie")));
    const auto archive = dir.write("a.zip", buildZip({{"sub/x.txt", "x"}}));
    ASSERT_TRUE(fsutil::unzipArchive(archive, dir.join("SORTIE")));
    EXPECT_EQ(read(dir.join("Sortie/sub/x.txt")), "x");
}

TEST(Unzip, EmptyArchiveCreatesTheDestination) {
    testutil::TempDir dir;
    const auto archive = dir.write("vide.zip", buildZip({}));
    const auto out = dir.join(path::join("a", "b"));
    ASSERT_TRUE(fsutil::unzipArchive(archive, out));
    EXPECT_TRUE(fsutil::dirExists(out));
}

TEST(Unzip, DamagedArchivesFailWithTheReadersError) {
    struct Case {
        std::string what;
        std::string bytes;
        std::string error;
    };
    const std::string good = buildZip({{"f.txt", std::string(5000, 'z')}});
    std::string flipped = good;
    flipped[40] ^= 0x55;  // inside the deflated data
    const std::vector<Case> cases = {
        {"pas un ZIP", "ceci n'est pas une archive, vraiment pas du tout", "fin du répertoire central introuvable"},
        {"tronquée", good.substr(0, good.size() / 2), "fin du répertoire central introuvable"},
        {"CRC", buildZip({{"f.txt", "contenu", true, 3 << 8, 0100644u << 16, 0x1234}}), "CRC-32"},
        {"CRC stockée", buildZip({{"f.txt", "contenu", false, 3 << 8, 0100644u << 16, 0x1234}}), "CRC-32"},
        {"taille annoncée plus petite",
         buildZip({{"f.txt", std::string(100000, 'b'), true, 3 << 8, 0100644u << 16, {}, 10}}), "taille supérieure"},
        {"taille annoncée énorme",
         buildZip({{"f.txt", "petit", true, 3 << 8, 0100644u << 16, {}, uint64_t(1) << 62, true}}),
         "taille différente"},
        {"données altérées", flipped, "f.txt"},
    };
    for (const auto& c : cases) {
        testutil::TempDir dir;
        const auto result = fsutil::unzipArchive(dir.write("a.zip", c.bytes), dir.join("out"));
        ASSERT_FALSE(result) << c.what;
        EXPECT_NE(result.error().message().find(c.error), std::string::npos)
            << c.what << " : " << result.error().message();
    }
}

TEST(Unzip, PermissionBitsFollowTheRecordedAttributes) {
    const auto unix = [](uint32_t mode) { return ZipItem{"f", "", false, 3 << 8, mode << 16}; };
    const auto dos = [](uint32_t attributes) { return ZipItem{"f", "", false, 0, attributes}; };
    struct Case {
        ZipItem item;
        unsigned permissions;
        bool directory;
    };
    const std::vector<Case> cases = {
        {unix(0100755), 0755, false},
        {unix(0100444), 0444, false},
        {unix(040700), 0700, true},
        {dos(0x20), 0666, false},
        {dos(0x21), 0444, false},
        {dos(0x10), 0777, true},
        {ZipItem{"dossier/", "", false, 3 << 8, 0100644u << 16}, 0644, true},
        {ZipItem{"f", "", false, 7 << 8, 0xffffffff}, 0, false},  // neither Unix nor MS-DOS
    };
    for (const auto& c : cases) {
        const std::string bytes = buildZip({c.item});
        auto archive = fsutil::zip::Archive::open(fsutil::zip::memorySource(bytes));
        ASSERT_TRUE(archive);
        const auto& entry = archive->entries().at(0);
        EXPECT_EQ(entry.permissions(), c.permissions) << std::oct << c.item.external;
        EXPECT_EQ(entry.isDirectory(), c.directory) << std::oct << c.item.external;
    }
}

TEST(Unzip, ReadOnlyEntryBecomesAReadOnlyFile) {
    testutil::TempDir dir;
    const auto archive = dir.write("a.zip", buildZip({{"lecture.txt", "ro", false, 0, 0x21}}));
    ASSERT_TRUE(fsutil::unzipArchive(archive, dir.join("out")));
    EXPECT_EQ(read(dir.join("out/lecture.txt")), "ro");
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(platform::win32::wide(dir.join("out/lecture.txt")).c_str());
    EXPECT_NE(attributes & FILE_ATTRIBUTE_READONLY, 0u);
#else
    struct stat st {};
    ASSERT_EQ(::stat(dir.join("out/lecture.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
#endif
}

TEST(Unzip, CancellationStopsBetweenEntries) {
    testutil::TempDir dir;
    const auto archive = dir.write("a.zip", buildZip({{"a.txt", "a"}, {"b.txt", "b"}}));
    installState.cancelRequested.store(true);
    const auto result = fsutil::unzipArchive(archive, dir.join("out"));
    installState.cancelRequested.store(false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "installation annulée");
    EXPECT_FALSE(fsutil::fileExists(dir.join("out/a.txt")));
}

TEST(FindNamedFile, FirstInByteOrderDepthFirstIgnoringCase) {
    testutil::TempDir dir;
    dir.write("a/ffmpeg.exe", "a");
    dir.write("B/FFMPEG.EXE", "B");
    EXPECT_EQ(fsutil::findNamedFile(dir.path(), "ffmpeg.exe"), dir.join("B/FFMPEG.EXE"));
    // A folder of that name comes first in byte order ("D" < "b") but is not a file.
    dir.write("0/Deno.exe/placeholder", "dossier");
    dir.write("0/bin/deep/deno.EXE", "d");
    EXPECT_EQ(fsutil::findNamedFile(dir.path(), "deno.exe"), dir.join("0/bin/deep/deno.EXE"));
    EXPECT_EQ(fsutil::findNamedFile(dir.path(), "absent.exe"), "");

    // A folder link is not entered: the file is found through its real folder only, even though
    // the link's name comes first.
    testutil::TempDir linked;
    linked.write("zz-cible/outil.exe", "o");
    if (testutil::makeDirectoryLink(linked.join("zz-cible"), linked.join("a-lien"))) {
        EXPECT_EQ(fsutil::findNamedFile(linked.path(), "outil.exe"), linked.join("zz-cible/outil.exe"));
    }
    EXPECT_EQ(fsutil::findNamedFile(dir.join("manquant"), "ffmpeg.exe"), "");
}

namespace {

std::vector<std::string> split(const std::string& s, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t end = s.find(separator, start);
        parts.push_back(s.substr(start, end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// The objects directly in `folder` whose name contains `needle`.
void findLeaks(const std::string& folder, const std::string& needle, std::vector<std::string>& out) {
    auto entries = platform::listDirectory(folder);
    if (!entries) return;
    for (const auto& e : *entries)
        if (e.name.find(needle) != std::string::npos) out.push_back(path::join(folder, e.name));
}

}  // namespace

// The corpus written by tests/e2e/hostile_zips.py (run by tests/e2e/run, natively and under
// Wine): each archive ends in its expected error or a clean extraction, and nothing is ever
// written outside the destination.
TEST(HostileZips, Corpus) {
    const auto corpus = platform::getEnv("QUOVINA_HOSTILE_ZIP_DIR").value_or("");
    if (corpus.empty()) GTEST_SKIP() << "corpus absent (QUOVINA_HOSTILE_ZIP_DIR, voir tests/e2e/run)";
    const auto manifest = platform::readFile(path::join(corpus, "manifest.tsv"));
    ASSERT_TRUE(manifest);
    int checked = 0;
    for (const auto& line : split(*manifest, '\n')) {
        if (line.empty()) continue;
        const auto fields = split(line, '\t');
        ASSERT_EQ(fields.size(), 3u) << line;
        const std::string file = fields[0];
        const std::string expectation = fields[1];
        const std::string detail = fields[2];
        testutil::TempDir sandbox;
        const auto destination = sandbox.join("dest");
        const auto result = fsutil::unzipArchive(path::join(corpus, file), destination);
        const std::string outcome = result ? std::string("succès") : result.error().message();
        std::printf("  %-22s %s\n", file.c_str(), outcome.c_str());
        if (expectation == "unsafe") {
            EXPECT_EQ(outcome, "archive ZIP contenant un chemin non sûr") << file;
        } else if (expectation == "error") {
            EXPECT_FALSE(result) << file;
            if (detail != "-") {
                EXPECT_NE(outcome.find(detail), std::string::npos) << file << " : " << outcome;
            }
        } else if (expectation == "ok") {
            EXPECT_TRUE(result) << file << " : " << outcome;
            if (detail != "-") {
                for (const auto& pair : split(detail, ';')) {
                    const auto eq = pair.find('=');
                    const auto target = path::join(destination, path::fromWindowsRelative(pair.substr(0, eq)));
                    EXPECT_EQ(platform::readFile(target).value_or("<absent>"), pair.substr(eq + 1)) << file;
                }
            }
        }
        // Nothing beside the destination in the sandbox, nothing where the corpus aims outside it
        // (the folders above, the root, the system's temporary folder).
        auto entries = platform::listDirectory(sandbox.path());
        ASSERT_TRUE(entries);
        for (const auto& e : *entries) EXPECT_EQ(e.name, "dest") << file << " a écrit " << e.name << " à côté";
        std::vector<std::string> leaks;
        for (const auto& folder :
             {path::dirName(sandbox.path()), path::dirName(path::dirName(sandbox.path())), platform::tempDirectory(),
              std::string(path::kSeparator == '/' ? "/" : "C:\\"), std::string("/tmp")})
            findLeaks(folder, "quovina-evil", leaks);
        for (const auto& leak : leaks) ADD_FAILURE() << file << " a écrit " << leak;
        ++checked;
    }
    EXPECT_GT(checked, 30);
}
