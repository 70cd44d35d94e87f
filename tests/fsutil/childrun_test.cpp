#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "childprogram.hpp"
#include "common/text.hpp"
#include "fsutil/childrun.hpp"
#include "fsutil/path.hpp"
#include "fsutil/timing.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "runstate/state.hpp"
#include "testutil/tempdir.hpp"

using namespace quovina;
using namespace std::chrono_literals;
using testutil::testChildProgram;

namespace {

// A 50 ms tick stands for the product's 2 s: the counting is the same, the test is fast.
class ChildRun : public ::testing::Test {
protected:
    void SetUp() override {
        fsutil::timing().childTick = 50ms;
        resetStateForRun("", "");
        setState(20, "avant");
    }
    void TearDown() override {
        installState.cancelRequested.store(false);
        fsutil::timing() = fsutil::Timing{};
    }
    testutil::TempDir dir;
    std::string log = dir.join("installation-v2.13.4.log");
};

std::string hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) out += digits[c >> 4], out += digits[c & 15];
    return out;
}

}  // namespace

TEST_F(ChildRun, LogsHeaderAndBothStreamsAndReturnsTheExitStatus) {
    dir.write("installation-v2.13.4.log", "début\r\n");
    const auto child = testChildProgram();
    const auto result = fsutil::runLoggedProgress(
        dir.path(), log, 30, 40, child, {"out", "sortie-1", "err", "erreur-2", "out", "sortie-3", "exit", "3"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "exit status 3");
    const auto content = *platform::readFile(log);
    EXPECT_EQ(content.rfind("début\r\n\r\n[", 0), 0u) << content;
    const auto header = content.find("] " + child + " out sortie-1 err erreur-2 out sortie-3 exit 3\r\n");
    ASSERT_NE(header, std::string::npos) << content;
    const auto a = content.find("sortie-1", header + 40), b = content.find("erreur-2", header + 40),
               c = content.find("sortie-3", header + 40);
    ASSERT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos) << content;
    EXPECT_TRUE(a < b && b < c) << content;  // one handle: the order of writing is kept

    EXPECT_TRUE(fsutil::runLoggedProgress(dir.path(), log, 30, 40, child, {"exit", "0"}));
}

// Every job is the runtime's Python, whose output goes straight into the UTF-8 log: it is told to
// write UTF-8 there, whatever the installer's own environment says.
TEST_F(ChildRun, TheJobIsToldToWriteUtf8) {
    testutil::EnvOverride unset("PYTHONUTF8", std::nullopt);
    ASSERT_TRUE(fsutil::runLoggedProgress(dir.path(), log, 30, 40, testChildProgram(), {"env", "PYTHONUTF8"}));
    EXPECT_NE(platform::readFile(log)->find("PYTHONUTF8=1\n"), std::string::npos) << *platform::readFile(log);
}

TEST_F(ChildRun, QuickJobMakesNoStatusUpdate) {
    fsutil::timing().childTick = 2s;  // the product's tick: a start under Wine alone takes longer than 50 ms
    ASSERT_TRUE(fsutil::runLoggedProgress(dir.path(), log, 65, 82, testChildProgram(), {"exit", "0"}));
    const auto state = snapshotState();
    EXPECT_EQ(state.targetPercent, 20);
    EXPECT_EQ(state.statusSentence, "avant");
}

TEST_F(ChildRun, PercentRisesOnePerTickUpToTheBound) {
    std::vector<std::pair<int64_t, std::string>> seen;
    static std::vector<std::pair<int64_t, std::string>>* sink;
    sink = &seen;
    setStateListener(+[](int64_t p, const std::string& s) { sink->emplace_back(p, s); });
    ASSERT_TRUE(fsutil::runLoggedProgress(dir.path(), log, 20, 23, testChildProgram(),
                                          {"sleep", "500", "model_installer.py", "--install-models"}));
    setStateListener(nullptr);
    ASSERT_GE(seen.size(), 5u);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].first, std::min<int64_t>(21 + static_cast<int64_t>(i), 23));
        EXPECT_EQ(seen[i].second, "Téléchargement et vérification du modèle anglais-français...");
    }
}

TEST_F(ChildRun, StatusSentenceFollowsTheFirstMatchingRule) {
    struct Case {
        std::vector<std::string> args;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {{"-c", "print('MODELE_OK')"}, "Chargement de contrôle du modèle de traduction..."},
        {{"-c", "print('MODELE_VOCAL_OK')"}, "Chargement de contrôle du modèle de reconnaissance vocale..."},
        {{"model_installer.py", "--install-speech"},
         "Téléchargement et vérification du modèle de reconnaissance vocale..."},
        {{"-c", "print('worker.py OK')"}, "Validation du moteur de traitement..."},
        {{"model_installer.py", "worker.py ok"}, "Téléchargement et vérification du modèle anglais-français..."},
        {{"-m", "pip", "install"}, "Installation et vérification des composants en cours..."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"sleep", "120"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_TRUE(fsutil::runLoggedProgress(dir.path(), log, 50, 60, testChildProgram(), args));
        EXPECT_EQ(snapshotState().statusSentence, c.sentence);
    }
}

TEST_F(ChildRun, UnopenableLogOrMissingProgramFailsBeforeAnyProgress) {
    EXPECT_FALSE(fsutil::runLoggedProgress(dir.path(), dir.join("pas/de/dossier/log"), 30, 40, testChildProgram(), {}));
    const auto missing = fsutil::runLoggedProgress(dir.path(), log, 30, 40, dir.join("absent.exe"), {});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("absent.exe"), std::string::npos);
    EXPECT_EQ(snapshotState().targetPercent, 20);
}

// The cancelled child is ended and reaped before the call returns, and so is what it started:
// the job object (Windows) or process group (POSIX) reaches the grandchild too.
TEST_F(ChildRun, CancellationKillsTheChildAndItsGrandchild) {
    const auto pidFile = dir.join("petit-enfant.pid");
    // Cancelled once the grandchild runs (its id is written), however slow the machine is.
    std::thread canceller([&] {
        for (int i = 0; i < 200 && !platform::readFile(pidFile).value_or("").size(); ++i)
            std::this_thread::sleep_for(50ms);
        installState.cancelRequested.store(true);
    });
    const auto start = std::chrono::steady_clock::now();
    const auto result = fsutil::runLoggedProgress(dir.path(), log, 30, 40, testChildProgram(),
                                                  {"grandchild", pidFile, "30000", "sleep", "30000"});
    const auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "installation annulée");
    EXPECT_LT(took, 10s);
    const auto pid = platform::readFile(pidFile);
    ASSERT_TRUE(pid && !pid->empty());
    // The grandchild may take a moment to disappear once killed.
    bool alive = true;
    for (int i = 0; i < 50 && alive; ++i) {
        alive = platform::runQuiet(testChildProgram(), {"alive", std::string(text::trim(*pid))}).has_value();
        if (alive) std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(alive) << "le petit-enfant " << *pid << " tourne encore";
}

TEST(CommandProbe, WorksOnlyForAProgramThatExitsWithZero) {
    testutil::TempDir dir;
    EXPECT_TRUE(fsutil::commandWorks(testChildProgram(), {"exit", "0"}));
    EXPECT_FALSE(fsutil::commandWorks(testChildProgram(), {"exit", "1"}));
    EXPECT_FALSE(fsutil::commandWorks(dir.join("absent.exe"), {}));
    EXPECT_FALSE(fsutil::commandWorks(dir.path(), {}));  // a folder is not a program
}

TEST(CommandProbe, VersionLineKeepsTheFirst2000BytesOfTheTrimmedOutput) {
    testutil::TempDir dir;
    const auto log = dir.join("install.log");
    const auto child = testChildProgram();
    fsutil::logCommandVersion(log, child, {"out", "   ", "big", "5000"});
    fsutil::logCommandVersion(log, child, {"out", "ffmpeg version 7.1", "exit", "2"});
    fsutil::logCommandVersion(log, dir.join("absent.exe"), {"-version"});
    const auto content = *platform::readFile(log);
    std::string expected(2000, 'x');
    for (size_t k = 99; k < expected.size(); k += 100) expected[k] = '\n';
    const std::string name = path::baseName(child);
    EXPECT_NE(content.find("] " + name + " : " + expected + " (erreur=<nil>)\r\n"), std::string::npos);
    EXPECT_NE(content.find("] " + name + " : ffmpeg version 7.1 (erreur=exit status 2)\r\n"), std::string::npos)
        << content.substr(content.size() > 300 ? content.size() - 300 : 0);
    EXPECT_NE(content.find("] absent.exe :  (erreur="), std::string::npos);
}

// The Windows command line that the platform builds gives every argument back unchanged in the
// child: under Wine this goes through CreateProcessW and the C runtime's parsing for real.
TEST(ChildArguments, RoundTripThroughARealChild) {
    std::mt19937 random(2024);
    const std::vector<std::string> pieces = {"a", " ", "\\", "\"", "\t", "é", "'", "&", "%PATH%", "^", "\\\\\"", "x y"};
    std::vector<std::vector<std::string>> cases = {
        {""}, {"", ""}, {"\\"}, {"a\\"}, {"C:\\Program Files\\"}, {"\"\""}, {"dit \"oui\""}, {"Anne d’Arc", "日本語"}};
    for (int i = 0; i < 24; ++i) {
        std::vector<std::string> args(1 + random() % 4);
        for (auto& a : args)
            for (size_t k = random() % 6; k > 0; --k) a += pieces[random() % pieces.size()];
        cases.push_back(args);
    }
    for (const auto& args : cases) {
        std::vector<std::string> call = {"args"};
        call.insert(call.end(), args.begin(), args.end());
        const auto run = platform::runCaptured(testChildProgram(), call);
        ASSERT_TRUE(run.status) << run.status.error().message();
        std::string expected;
        for (const auto& a : args) expected += hex(a) + "\n";
        std::string got = run.output;
        got.erase(std::remove(got.begin(), got.end(), '\r'), got.end());
        EXPECT_EQ(got, expected);
    }
}
