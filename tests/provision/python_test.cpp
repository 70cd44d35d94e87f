#include <gtest/gtest.h>

#include "fsutil/files.hpp"
#include "fsutil/path.hpp"
#include "platform/fs.hpp"
#include "provision/python.hpp"
#include "provision/sources.hpp"
#include "runstate/state.hpp"
#include "standins.hpp"
#include "testutil/tempdir.hpp"

using namespace quovina;
using namespace quovina::provision;
using provisiontest::writeFakePython;

namespace {

size_t count(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(EmbeddedSitePackages, RewriteTable) {
    const struct {
        const char* name;
        const char* before;
        const char* after;
    } cases[] = {
        // The worked example: A, B, an empty line, a comment, "#import site", a final line end.
        {"exemple", "A\nB\n\n# commentaire\n#import site\n",
         "A\r\nB\r\n\r\n# commentaire\r\nimport site\r\n\r\nLib\\site-packages\r\n"},
        {"deja complet", "python311.zip\n.\nLib\\site-packages\nimport site\n\n\n",
         "python311.zip\r\n.\r\nLib\\site-packages\r\nimport site\r\n"},
        {"casse et blancs", "python311.zip\r\n  # Import Site  \r\nlib/SITE-packages",
         "python311.zip\r\nimport site\r\nlib/SITE-packages\r\n"},
        {"fichier officiel",
         "python311.zip\r\n.\r\n\r\n# Uncomment to run site.main() automatically\r\n#import site\r\n",
         "python311.zip\r\n.\r\n\r\n# Uncomment to run site.main() automatically\r\nimport "
         "site\r\n\r\nLib\\site-packages\r\n"},
        {"vide", "", "\r\nLib\\site-packages\r\nimport site\r\n"},
        // A lone CR is not a line end and stays inside its line.
        {"CR isole", "a\rb\nimport site", "a\rb\r\nimport site\r\nLib\\site-packages\r\n"},
        // "##import site" is a comment of another kind: kept, and the import is appended.
        {"double diese", "##import site\n", "##import site\r\n\r\nLib\\site-packages\r\nimport site\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(rewriteEmbeddedPth(c.before), c.after) << c.name;
}

TEST(EmbeddedSitePackages, RewritesEveryMatchingFileAndLogs) {
    testutil::TempDir dir;
    const auto python = dir.write(path::join("rt", "python.exe"), "");
    dir.write(path::join("rt", "python311._pth"), "python311.zip\n#import site\n");
    dir.write(path::join("rt", "python._pth"), "import site\nLib\\site-packages\n");
    dir.write(path::join("rt", "Python312._pth"), "inchangé\n");  // letter case of the pattern matters
    dir.write(path::join("rt", "python311.pth"), "inchangé\n");
    const auto log = dir.join("journal.log");

    ASSERT_TRUE(enableEmbeddedSitePackages(python, log));
    EXPECT_TRUE(fsutil::dirExists(dir.join(path::join("rt", "Lib", "site-packages"))));
    EXPECT_EQ(*platform::readFile(dir.join(path::join("rt", "python311._pth"))),
              "python311.zip\r\nimport site\r\n\r\nLib\\site-packages\r\n");
    EXPECT_EQ(*platform::readFile(dir.join(path::join("rt", "python._pth"))), "import site\r\nLib\\site-packages\r\n");
    EXPECT_EQ(*platform::readFile(dir.join(path::join("rt", "Python312._pth"))), "inchangé\n");
    EXPECT_EQ(*platform::readFile(dir.join(path::join("rt", "python311.pth"))), "inchangé\n");
    const auto text = *platform::readFile(log);
    EXPECT_TRUE(text.starts_with("\r\n[")) << text;
    EXPECT_TRUE(
        text.ends_with("] Préparation site-packages : " + dir.join(path::join("rt", "Lib", "site-packages")) + "\r\n"))
        << text;

    // No path-configuration file at all: the folder and the log line all the same.
    const auto bare = dir.write(path::join("nu", "python.exe"), "");
    ASSERT_TRUE(enableEmbeddedSitePackages(bare, log));
    EXPECT_EQ(count(*platform::readFile(log), "Préparation site-packages : "), 2u);
}

TEST(RuntimePython, FoundByFixedPlacesThenByWalking) {
    testutil::TempDir dir;
    EXPECT_EQ(findRuntimePython(dir.path()), "");
    const auto verified = verifyPythonImport(dir.path(), "flask");
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().message(), "python.exe introuvable");

    const auto deep = dir.write(path::join("a", "b", "PYTHON.EXE"), "");
    EXPECT_EQ(findRuntimePython(dir.path()), deep);
    const auto top = dir.write("python.exe", "");
    EXPECT_EQ(findRuntimePython(dir.path()), top);
    const auto runtime = dir.write(path::join("runtime", "python.exe"), "");
    EXPECT_EQ(findRuntimePython(dir.path()), runtime);
}

#ifndef _WIN32

class RuntimeStage : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = activeProvisionSources();
        // Nothing listens there: any download attempt fails at once and shows in the result.
        useProvisionMirror("http://127.0.0.1:9");
        resetStateForRun(root(), "réparation");
    }
    void TearDown() override {
        activeProvisionSources() = saved_;
        installState.running.store(false);
    }
    std::string root() const { return dir_.join("Quovina"); }
    std::string runtimeFile(const std::string& name) const {
        return dir_.join(path::join("Quovina", "engine", "runtime", name));
    }
    std::string log() const { return dir_.join(path::join("Quovina", "installation-v2.13.4.log")); }
    // The stage on a context of its own; the interpreter it settled on.
    Result<std::string> ensurePython() {
        StageContext context{root(), log()};
        if (auto done = ensureUniversalPython(context); !done) return std::unexpected(done.error());
        return context.pythonExe;
    }
    std::string python(const std::string& version) {
        auto exe = writeFakePython(dir_, path::join("Quovina", "engine", "runtime"), version);
        dir_.write(path::join("Quovina", "engine", "runtime", "python311._pth"), "python311.zip\n.\n#import site\n");
        return exe;
    }

    testutil::TempDir dir_;
    ProvisionSources saved_;
};

TEST_F(RuntimeStage, ProbesCarryTheRunErrorAndPythonsOutput) {
    const auto exe = python("3.11.4");
    EXPECT_EQ(*pythonFullVersion(exe), "3.11.4");
    dir_.write(path::join("Quovina", "engine", "runtime", "broken"), "flask\n");
    EXPECT_TRUE(verifyPythonAt(exe, "ctranslate2"));
    const auto failed = verifyPythonAt(exe, "flask");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              "exit status 1 : Traceback (most recent call last):\nModuleNotFoundError: No module named 'flask'");
    EXPECT_TRUE(verifyPythonImport(path::join(root(), "engine"), "ctranslate2"));
    EXPECT_FALSE(pythonFullVersion(dir_.join("absent.exe")));
}

TEST_F(RuntimeStage, WorkingRuntimeIsReusedWithoutNetwork) {
    const auto exe = python("3.11.9");
    const auto got = ensurePython();
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, exe);
    const auto text = *platform::readFile(log());
    EXPECT_NE(text.find("] Moteur Python existant réutilisé : 3.11.9\r\n"), std::string::npos);
    EXPECT_EQ(text.find("Réparation Python nécessaire"), std::string::npos);
    size_t at = 0;
    for (const char* module :
         {"ctranslate2", "sentencepiece", "faster_whisper", "huggingface_hub", "flask", "flask_cors"}) {
        at = text.find(std::string("] Import Python validé : ") + module + "\r\n", at);
        ASSERT_NE(at, std::string::npos) << module;
    }
    EXPECT_EQ(*platform::readFile(runtimeFile("python311._pth")),
              "python311.zip\r\n.\r\nimport site\r\n\r\nLib\\site-packages\r\n");
    EXPECT_FALSE(fsutil::fileExists(runtimeFile("pip-args")));
    const auto state = snapshotState();
    EXPECT_EQ(state.targetPercent, 40);
    EXPECT_EQ(state.statusSentence, "Moteur Python complet et validé.");
}

TEST_F(RuntimeStage, OlderPatchLevelIsRepairedWithAllPins) {
    python("3.11.4");
    dir_.write(path::join("Quovina", "engine", "runtime", "broken"), "faster_whisper\nflask_cors\n");
    const auto got = ensurePython();
    ASSERT_TRUE(got) << got.error().message();
    const auto text = *platform::readFile(log());
    EXPECT_NE(text.find("] Moteur Python existant réutilisé : 3.11.4\r\n"), std::string::npos);
    EXPECT_NE(text.find("] Réparation Python nécessaire : faster_whisper, flask_cors\r\n"), std::string::npos);
    // The pip run's header line lists the 42 arguments; the stand-in recorded them as well.
    const auto args = *platform::readFile(runtimeFile("pip-args"));
    EXPECT_EQ(count(args, "\n"), 42u);
    EXPECT_TRUE(
        args.starts_with("-m\npip\ninstall\n--disable-pip-version-check\n--no-input\n--prefer-binary\n"
                         "--upgrade\n--target\n" +
                         runtimeFile(path::join("Lib", "site-packages")) + "\nFlask==3.1.3\n"));
    EXPECT_TRUE(args.ends_with("typing-extensions==4.16.0\nwerkzeug==3.1.8\n"));
    EXPECT_NE(text.find(" -m pip install --disable-pip-version-check --no-input --prefer-binary --upgrade --target " +
                        runtimeFile(path::join("Lib", "site-packages")) + " Flask==3.1.3 Flask-Cors==6.0.5 anyio"),
              std::string::npos);
    EXPECT_EQ(snapshotState().targetPercent, 40);
}

TEST_F(RuntimeStage, RepairFailuresAreReported) {
    python("3.11.7");
    dir_.write(path::join("Quovina", "engine", "runtime", "broken"), "sentencepiece\n");
    dir_.write(path::join("Quovina", "engine", "runtime", "pipfails"), "");
    auto got = ensurePython();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "installation des bibliothèques Python : exit status 1");

    // pip succeeds but the import still fails: the final proof names the module.
    ASSERT_TRUE(platform::removeOne(runtimeFile("pipfails")));
    dir_.write(path::join("Quovina", "engine", "runtime", "keepbroken"), "");
    got = ensurePython();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(),
              "bibliothèque Python sentencepiece indisponible après réparation : exit status 1 : Traceback (most "
              "recent call last):\nModuleNotFoundError: No module named 'sentencepiece'");

    // Without pip, the bootstrap is tried and its download fails: no prefix from ensurePip.
    dir_.write(path::join("Quovina", "engine", "runtime", "nopip"), "");
    got = ensurePython();
    ASSERT_FALSE(got);
    EXPECT_FALSE(got.error().message().starts_with("pip indisponible")) << got.error().message();
    EXPECT_FALSE(got.error().message().starts_with("installation de pip")) << got.error().message();
}

TEST_F(RuntimeStage, OtherVersionsTakeTheFreshPathAndKeepTheOldRuntimeOnFailure) {
    for (const char* version : {"3.12.1", "3.10.13"}) {
        python(version);
        const auto got = ensurePython();
        ASSERT_FALSE(got) << version;
        EXPECT_TRUE(got.error().message().starts_with("téléchargement de Python : ")) << got.error().message();
        EXPECT_EQ(*platform::readFile(runtimeFile("version")), std::string(version) + "\n");
        EXPECT_EQ(platform::readFile(log()).value_or("").find("réutilisé"), std::string::npos);
    }
    // An interpreter that does not start at all.
    ASSERT_TRUE(platform::writeFile(runtimeFile("python.exe"), "#!/bin/sh\nexit 9\n"));
    const auto got = ensurePython();
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message().starts_with("téléchargement de Python : "));
}

#endif  // _WIN32
