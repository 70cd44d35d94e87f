#include <gtest/gtest.h>

#include "common/text.hpp"
#include "deploy/fakes.hpp"
#include "deploy/payload.hpp"
#include "deploy/pyquote.hpp"
#include "deploy/scripts.hpp"
#include "platform/process.hpp"
#include "platform/sha256.hpp"

using namespace quovina;

namespace {

// The stage on a context of its own.
Result<void> installScripts(StageContext context) { return deploy::installEngineScripts(context); }

}  // namespace

TEST(PythonStringLiteral, EscapesWhatPythonWouldMisread) {
    const struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"C:\\Program Files\\Quovina", "\"C:\\\\Program Files\\\\Quovina\""},
        {"l'été \"chaud\"", "\"l'été \\\"chaud\\\"\""},
        {"a\tb\nc\rd\ae\bf\fg\vh", "\"a\\tb\\nc\\rd\\ae\\bf\\fg\\vh\""},
        {std::string_view("nul\0x\x1f\x7f", 7), "\"nul\\x00x\\x1f\\x7f\""},
        {"\xc2\x85|\xc2\xa0|\xe2\x80\xa8|\xef\xbb\xbf", "\"\\u0085|\\u00a0|\\u2028|\\ufeff\""},
        {"\xf3\xb0\x80\x80", "\"\\U000f0000\""},
        {"\xff\xc3", "\"\\xff\\xc3\""},  // not UTF-8
        {"日本語 😀", "\"日本語 😀\""},
    };
    for (const auto& c : cases) EXPECT_EQ(deploy::pythonStringLiteral(c.in), c.out) << c.in;
}

#ifndef _WIN32
TEST(PythonStringLiteral, PythonReadsBackTheSameText) {
    testutil::TempDir dir;
    for (const std::string_view text : {"C:\\Users\\O'Brien\\Mes documents\\Quovina", "/tmp/d'été \"x\"\\",
                                        "ligne\nfin\r\ttab\x01\x7f", "\xc2\xa0 \xe2\x80\xa8 \xf3\xb0\x80\x80 日本"}) {
        const std::string program =
            "import sys; sys.stdout.buffer.write((" + deploy::pythonStringLiteral(text) + ").encode('utf-8'))";
        const auto run = platform::runCaptured("/usr/bin/python3", {"-c", program});
        ASSERT_TRUE(run.status) << run.output;
        EXPECT_EQ(run.output, text);
    }
}
#endif

class EngineScripts : public deploytest::DeployTest {};

#ifndef _WIN32
TEST_F(EngineScripts, WritesProvesAndCompilesInAFolderWithAwkwardCharacters) {
    testutil::TempDir dir;
    // Apostrophe, blanks, non-ASCII letters and a control character in the install root.
    const std::string root = dir.join("Mes programmes/l'été \"x\" \x01 Quovina");
    const std::string program = path::join(root, "program");
    const std::string log = path::join(root, "installation-v2.13.4.log");
    dir.write("Mes programmes/l'été \"x\" \x01 Quovina/program/version.txt", "2.13.3 et plus encore\r\n");
    dir.write("Mes programmes/l'été \"x\" \x01 Quovina/program/app/worker.py", "ancien");

    ASSERT_TRUE(installScripts({root, log, program, "/usr/bin/python3"}));

    for (const auto name : deploy::kEngineScripts) {
        const auto installed = platform::readFile(path::join(program, "app", name));
        ASSERT_TRUE(installed) << name;
        EXPECT_TRUE(*installed == deploy::embeddedFile(name)) << name;
        EXPECT_FALSE(platform::fileInfo(path::join(program, "app", std::string(name) + ".v2134-new")));
    }
    EXPECT_EQ(*platform::readFile(path::join(program, "version.txt")), "2.13.4\r\n");
    const auto text = *platform::readFile(log);
    const std::string worker = path::join(program, "app", "worker.py");
    EXPECT_TRUE(text::contains(text, "Installé et vérifié : " + worker + " ; SHA-256=" +
                                         platform::toHex(platform::sha256(deploy::embeddedFile("worker.py")))));
    size_t lines = 0;
    for (size_t at = text.find("Installé et vérifié : "); at != std::string::npos;
         at = text.find("Installé et vérifié : ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 4u);
    // Python's own answer from the compile, in the log after the command line.
    EXPECT_TRUE(text::contains(text, "\nworker.py OK")) << text;
}

TEST_F(EngineScripts, AFailedCompileEndsTheStageWithItsPrefix) {
    testutil::TempDir dir;
    const auto python = deploytest::shellProgram(dir, "python.exe", "echo 'SyntaxError: invalid syntax'\nexit 1\n");
    const std::string root = dir.join("Quovina");
    const auto outcome =
        installScripts({root, path::join(root, "installation-v2.13.4.log"), path::join(root, "program"), python});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "validation syntaxique de worker.py : exit status 1");
    EXPECT_TRUE(text::contains(*platform::readFile(path::join(root, "installation-v2.13.4.log")), "SyntaxError"));
}

TEST_F(EngineScripts, CancelDuringTheCompileKillsItAndEndsTheStage) {
    testutil::TempDir dir;
    const auto python = deploytest::shellProgram(dir, "python.exe", "sleep 30\n");
    const std::string root = dir.join("Quovina");
    installState.cancelRequested.store(true);
    const auto outcome =
        installScripts({root, path::join(root, "installation-v2.13.4.log"), path::join(root, "program"), python});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "validation syntaxique de worker.py : installation annulée");
}
#endif

TEST_F(EngineScripts, ACompilerThatCannotStartFailsAfterTheScriptsAreInPlace) {
    testutil::TempDir dir;
    const std::string root = dir.join("Quovina");
    const auto outcome = installScripts({root, path::join(root, "installation-v2.13.4.log"),
                                         path::join(root, "program"), dir.join("absent-python.exe")});
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(text::startsWith(outcome.error().message(), "validation syntaxique de worker.py : "));
    for (const auto name : deploy::kEngineScripts)
        EXPECT_TRUE(platform::fileInfo(path::join(root, "program", "app", name))) << name;
}

TEST(WorkerSyntaxCheck, SnippetIsTheOneLineCompile) {
    EXPECT_EQ(deploy::workerSyntaxCheckSnippet("C:\\Q'uo\\program\\app\\worker.py"),
              "from pathlib import Path; compile(Path(\"C:\\\\Q'uo\\\\program\\\\app\\\\worker.py\").read_text("
              "encoding='utf-8'), 'worker.py', 'exec'); print('worker.py OK')");
}
