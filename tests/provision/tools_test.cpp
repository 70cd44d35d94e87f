#include <gtest/gtest.h>

#include <algorithm>

#include "fsutil/path.hpp"
#include "platform/fs.hpp"
#include "provision/sources.hpp"
#include "provision/tools.hpp"
#include "run/state.hpp"
#include "standins.hpp"
#include "testutil/tempdir.hpp"

using namespace quovina;
using provisiontest::writeFakeTool;

#ifndef _WIN32

namespace {

class ToolsStage : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = activeProvisionSources();
        useProvisionMirror("http://127.0.0.1:9");  // nothing listens: a download shows as a failure
        resetStateForRun(root(), "réparation");
    }
    void TearDown() override {
        activeProvisionSources() = saved_;
        installState.running.store(false);
    }
    std::string root() const { return dir_.join("Quovina"); }
    std::string tool(const std::string& name) const { return path::join("Quovina", "program", "tools", name); }
    std::string log() const { return dir_.join(path::join("Quovina", "installation-v2.13.4.log")); }
    std::string calls() const { return platform::readFile(dir_.join("calls")).value_or(""); }

    testutil::TempDir dir_;
    provisionSources saved_;
};

}  // namespace

TEST_F(ToolsStage, WorkingToolsAreKeptAndTheirVersionsLogged) {
    for (const char* name : {"ffmpeg", "ffprobe", "yt-dlp", "deno"})
        writeFakeTool(dir_, tool(std::string(name) + ".exe"), name);
    ASSERT_TRUE(ensureUniversalTools(root(), log()));
    const auto text = *platform::readFile(log());
    size_t at = 0;
    for (const char* name : {"ffmpeg", "ffprobe", "yt-dlp", "deno"}) {
        const std::string line =
            "] " + std::string(name) + ".exe : " + std::string(name) + " version 1.0 (erreur=<nil>)\r\n";
        at = text.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << text;
    }
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
    const auto state = snapshotState();
    EXPECT_EQ(state.targetPercent, 57);
    EXPECT_EQ(state.statusSentence, "Outils multimédias complets et validés.");
}

TEST_F(ToolsStage, FailingFfmpegDownloadLeavesTheOthersUntouchedAndUnprobed) {
    writeFakeTool(dir_, tool("ffmpeg.exe"), "ffmpeg");  // FFprobe missing: both are fetched again
    writeFakeTool(dir_, tool("yt-dlp.exe"), "yt-dlp");
    writeFakeTool(dir_, tool("deno.exe"), "deno");
    const auto got = ensureUniversalTools(root(), log());
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message().starts_with("téléchargement de FFmpeg : ")) << got.error().message();
    EXPECT_EQ(calls(), "ffmpeg\n");
    EXPECT_TRUE(platform::readFile(dir_.join(tool("ffmpeg.exe"))));
}

TEST_F(ToolsStage, BrokenYtDlpIsFetchedAgainAndKeptWhenThatFails) {
    for (const char* name : {"ffmpeg", "ffprobe", "deno"}) writeFakeTool(dir_, tool(std::string(name) + ".exe"), name);
    const auto before = writeFakeTool(dir_, tool("yt-dlp.exe"), "yt-dlp", 2);
    const auto content = *platform::readFile(before);
    const auto got = ensureUniversalTools(root(), log());
    ASSERT_FALSE(got);
    // The download error comes back without a prefix; the previous file stays as it was.
    EXPECT_FALSE(got.error().message().starts_with("téléchargement")) << got.error().message();
    EXPECT_EQ(*platform::readFile(before), content);
    EXPECT_EQ(calls(), "ffmpeg\nffprobe\nffmpeg\nffprobe\nffmpeg\nffprobe\nyt-dlp\n");
    EXPECT_EQ(snapshotState().statusSentence.find("Téléchargement de yt-dlp"), 0u);
}

#endif  // _WIN32
