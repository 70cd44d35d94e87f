#include <gtest/gtest.h>

#include <map>
#include <set>

#include "launcher_config.hpp"
#include "platform/cmdline.hpp"

using namespace quovina;
using namespace quovina::launcher;

namespace {

const std::map<std::string, std::string> kEnv = {
    {"LOCALAPPDATA", "C:\\Users\\Léa\\AppData\\Local"}, {"ProgramFiles(x86)", "C:\\Program Files (x86)"}, {"E", ""}};

std::optional<std::string> lookup(const std::string& name) {
    const auto it = kEnv.find(name);
    if (it == kEnv.end()) return std::nullopt;
    return it->second;
}

constexpr std::string_view kLauncher = "C:\\Quovina\\QuovinaLauncher.exe";

}  // namespace

TEST(LauncherConfig, ParsesTheInstallersFileAndRefusesOtherShapes) {
    auto config = parseLauncherConfig(
        "{\n  \"target\": \"C:\\\\A \\u0026 B\\\\QuovinaApp.exe\",\n  \"workDir\": \"C:\\\\A \\u0026 B\"\n}");
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(config->target, "C:\\A & B\\QuovinaApp.exe");
    EXPECT_EQ(config->workDir, "C:\\A & B");
    EXPECT_TRUE(config->args.empty());

    auto withArgs = parseLauncherConfig(R"({"target":"x.exe","args":["--a","b c"]})");
    ASSERT_TRUE(withArgs);
    EXPECT_EQ(withArgs->args, (std::vector<std::string>{"--a", "b c"}));

    for (const char* bad : {"", "[]", "{", R"({"workDir":"C:\\"})", R"({"target":3})", R"({"target":"x","args":"y"})",
                            R"({"target":"x","args":[1]})", R"({"target":"x","workDir":[]})"})
        EXPECT_FALSE(parseLauncherConfig(bad)) << bad;
}

// The installer's writer and the launcher's reader agree on every member, whatever the text holds.
TEST(LauncherConfig, WhatTheInstallerWritesTheLauncherReadsBack) {
    const LauncherConfig cases[] = {
        {"C:\\Users\\Léa\\AppData\\Local\\Quovina\\QuovinaApp.exe", {}, "C:\\Users\\Léa\\AppData\\Local\\Quovina"},
        {"C:\\A & B <x>\\QuovinaApp.exe", {"/a", "\"b c\"", "", "é\t\x01\n\xe2\x80\xa8"}, ""},
        {"$LOCALAPPDATA\\Quovina\\run.bat", {"--x"}, "${ProgramFiles(x86)}"},
        {"", {}, ""},
    };
    for (const auto& config : cases) {
        const std::string json = encodeLauncherConfig(config);
        const auto read = parseLauncherConfig(json);
        ASSERT_TRUE(read) << json;
        EXPECT_EQ(read->target, config.target) << json;
        EXPECT_EQ(read->args, config.args) << json;
        EXPECT_EQ(read->workDir, config.workDir) << json;
    }
}

TEST(LauncherConfig, ExpandsDollarReferences) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"$LOCALAPPDATA\\Quovina", "C:\\Users\\Léa\\AppData\\Local\\Quovina"},
        {"${LOCALAPPDATA}Quovina", "C:\\Users\\Léa\\AppData\\LocalQuovina"},
        {"${ProgramFiles(x86)}\\Q", "C:\\Program Files (x86)\\Q"},
        {"$UNSET\\x", "\\x"},
        {"a$E-b", "a-b"},
        {"prix 5$", "prix 5$"},
        {"$ seul", "$ seul"},
        {"${pas fermé", "${pas fermé"},
        {"${}", "${}"},
        {"%LOCALAPPDATA%", "%LOCALAPPDATA%"},
        {"$LOCALAPPDATA$LOCALAPPDATA", "C:\\Users\\Léa\\AppData\\LocalC:\\Users\\Léa\\AppData\\Local"},
    };
    for (const auto& c : cases) EXPECT_EQ(expandEnvReferences(c.in, lookup), c.out) << c.in;
}

TEST(LauncherConfig, ResolvesPathsAgainstTheLauncherFolder) {
    const struct {
        const char* target;
        const char* workDir;
        const char* wantTarget;
        const char* wantWorkDir;
    } cases[] = {
        {"  C:\\Quovina\\QuovinaApp.exe \r\n", "", "C:\\Quovina\\QuovinaApp.exe", "C:\\Quovina"},
        {"QuovinaApp.exe", "", "C:\\Quovina\\QuovinaApp.exe", "C:\\Quovina"},
        {"bin/app/Q.exe", "bin/work", "C:\\Quovina\\bin\\app\\Q.exe", "C:\\Quovina\\bin\\work"},
        {"../Autre/Q.exe", "  ", "C:\\Autre\\Q.exe", "C:\\Autre"},
        {"$LOCALAPPDATA/Quovina/QuovinaApp.exe", "${LOCALAPPDATA}",
         "C:\\Users\\Léa\\AppData\\Local\\Quovina\\QuovinaApp.exe", "C:\\Users\\Léa\\AppData\\Local"},
        {"\\Outils\\Q.exe", "", "C:\\Outils\\Q.exe", "C:\\Outils"},
        {"\\\\serveur\\part\\Q.exe", "", "\\\\serveur\\part\\Q.exe", "\\\\serveur\\part\\"},
        {"", "D:\\x", "", "D:\\x"},
    };
    for (const auto& c : cases) {
        const auto resolved = resolveConfig({c.target, {}, c.workDir}, "C:\\Quovina", lookup);
        EXPECT_EQ(resolved.target, c.wantTarget) << c.target;
        EXPECT_EQ(resolved.workDir, c.wantWorkDir) << c.target;
    }
}

TEST(LauncherConfig, IgnoresMissingSelfSetupAndInstallTargets) {
    const std::set<std::string> files = {"C:\\Quovina\\QuovinaApp.exe", "C:\\Quovina\\QuovinaLauncher.exe",
                                         "C:\\Quovina\\uninstall.exe",  "C:\\Quovina\\Quovina_Setup_V2_13_4.exe",
                                         "C:\\Quovina\\INSTALLER.bat",  "C:\\Quovina\\Quovina.exe"};
    const auto isFile = [&](const std::string& p) { return files.count(p) > 0; };
    const struct {
        const char* target;
        bool ignored;
    } cases[] = {
        {"C:\\Quovina\\QuovinaApp.exe", false},
        {"C:\\Quovina\\Absent.exe", true},
        {"C:\\Quovina\\QuovinaLauncher.exe", true},
        {"C:\\Quovina\\uninstall.exe", true},
        {"C:\\Quovina\\Quovina_Setup_V2_13_4.exe", true},
        {"C:\\Quovina\\INSTALLER.bat", true},
        {"", true},
    };
    for (const auto& c : cases) EXPECT_EQ(isIgnoredTarget(c.target, kLauncher, isFile), c.ignored) << c.target;
    // The launcher compared with itself whatever the letter case.
    EXPECT_TRUE(isIgnoredTarget("C:\\Quovina\\QuovinaApp.exe", "c:\\quovina\\quovinaapp.EXE", isFile));
}

TEST(LauncherConfig, FallsBackToAKnownProgramAndSaysWhy) {
    std::set<std::string> files = {"C:\\Quovina\\uninstall.exe", "C:\\Quovina\\QuovinaApp.exe"};
    const auto isFile = [&](const std::string& p) { return files.count(p) > 0; };

    auto choice = chooseTarget(LauncherConfig{"uninstall.exe", {"/x"}, ""}, kLauncher, lookup, isFile);
    ASSERT_TRUE(choice.chosen);
    EXPECT_EQ(choice.chosen->target, "C:\\Quovina\\QuovinaApp.exe");
    EXPECT_TRUE(choice.chosen->args.empty());
    EXPECT_EQ(choice.chosen->workDir, "C:\\Quovina");
    EXPECT_EQ(choice.logLines, (std::vector<std::string>{"Cible launcher.json ignorée : C:\\Quovina\\uninstall.exe"}));

    // No launcher.json: straight to the known names, nothing logged as ignored.
    choice = chooseTarget(std::nullopt, kLauncher, lookup, isFile);
    ASSERT_TRUE(choice.chosen);
    EXPECT_TRUE(choice.logLines.empty());

    files = {"C:\\Quovina\\Quovina.exe"};
    choice = chooseTarget(LauncherConfig{"C:\\Ailleurs\\QuovinaApp.exe", {}, ""}, kLauncher, lookup, isFile);
    ASSERT_TRUE(choice.chosen);
    EXPECT_EQ(choice.chosen->target, "C:\\Quovina\\Quovina.exe");

    files.clear();
    choice = chooseTarget(LauncherConfig{"QuovinaApp.exe", {}, ""}, kLauncher, lookup, isFile);
    EXPECT_FALSE(choice.chosen);
    EXPECT_EQ(choice.failure, "aucun programme Quovina n'a été trouvé dans C:\\Quovina");
}

TEST(LauncherConfig, StartsScriptsThroughTheirInterpreters) {
    const std::string cmd = "C:\\windows\\system32\\cmd.exe";
    const std::string ps = "C:\\windows\\system32\\WindowsPowerShell\\v1.0\\powershell.exe";

    auto direct = launchCommandFor({"C:\\Q Q\\QuovinaApp.exe", {"a b", "c\"d"}, "C:\\Q Q"}, cmd, ps);
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->program, "C:\\Q Q\\QuovinaApp.exe");
    EXPECT_FALSE(direct->hideWindow);
    EXPECT_EQ(platform::splitWindowsCommandLine(direct->commandLine),
              (std::vector<std::string>{"C:\\Q Q\\QuovinaApp.exe", "a b", "c\"d"}));

    auto batch = launchCommandFor({"C:\\Q Q\\go.CMD", {"50% & more", "x\"y", "%PATH%"}, "C:\\Q Q"}, cmd, ps);
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->program, cmd);
    EXPECT_EQ(batch->commandLine, cmd +
                                      " /d /e:ON /v:OFF /s /c \"\"C:\\Q Q\\go.CMD\" \"50%%cd:~,% & more\" "
                                      "\"x\"\"y\" \"%%cd:~,%PATH%%cd:~,%\"\"");

    EXPECT_FALSE(launchCommandFor({"C:\\Q\\go.bat", {"a\nb"}, "C:\\Q"}, cmd, ps));

    auto script = launchCommandFor({"C:\\Q\\run.ps1", {"x y"}, "C:\\Q"}, cmd, ps);
    ASSERT_TRUE(script);
    EXPECT_EQ(script->program, ps);
    EXPECT_EQ(
        platform::splitWindowsCommandLine(script->commandLine),
        (std::vector<std::string>{ps, "-NoProfile", "-ExecutionPolicy", "Bypass", "-File", "C:\\Q\\run.ps1", "x y"}));
}
