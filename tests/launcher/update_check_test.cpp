#include <gtest/gtest.h>

#include <set>

#include "fsutil/path.hpp"
#include "testutil/tempdir.hpp"
#include "update_check.hpp"

using namespace quovina;
using namespace quovina::launcher;

TEST(UpdateCheck, ComparesVersionsNumberByNumber) {
    const struct {
        const char* a;
        const char* b;
        int want;
    } cases[] = {
        {"2.13.4", "2.13.4", 0},     {"2.13.10", "2.13.9", 1},  {"2.14", "2.13.4", 1},     {"2.13", "2.13.0", 0},
        {"2.13.4.1", "2.13.4", 1},   {"10.0.0", "9.99.99", 1},  {"v2.13.5", "2.13.4", 1},  {"2.13.04", "2.13.4", 0},
        {"3.0.0-beta", "2.13.4", 1}, {"2.12.99", "2.13.4", -1}, {" 2.13.4 ", "2.13.4", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(compareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(UpdateCheck, FeedAddressCarriesTheTime) {
    EXPECT_EQ(feedUrl("https://maj.example/", 1700000000), "https://maj.example/quo-vina/latest.json?t=1700000000");
    EXPECT_EQ(feedUrl("https://localhost:8443", 5), "https://localhost:8443/quo-vina/latest.json?t=5");
}

TEST(UpdateCheck, EveryReplyGivesItsOutcomeAndText) {
    const struct {
        FeedReply reply;
        CheckOutcome outcome;
        const char* text;
    } cases[] = {
        {{FeedReply::Kind::PrepareFailed, 0, "", ""},
         CheckOutcome::PrepareFailed,
         "Impossible de préparer la vérification."},
        {{FeedReply::Kind::Unreachable, 0, "", ""},
         CheckOutcome::Unreachable,
         "La vérification est impossible pour le moment.\nVérifiez votre connexion Internet."},
        {{FeedReply::Kind::Answered, 404, "", ""},
         CheckOutcome::HttpStatus,
         "Le serveur de mise à jour a répondu avec le code 404."},
        {{FeedReply::Kind::Answered, 302, R"({"version":"9.0","url":"https://x/y.exe"})", ""},
         CheckOutcome::HttpStatus,
         "Le serveur de mise à jour a répondu avec le code 302."},
        {{FeedReply::Kind::Answered, 200, "<html>", ""},
         CheckOutcome::Invalid,
         "La réponse du serveur n'est pas valide."},
        {{FeedReply::Kind::Answered, 200, R"({"version":"2.14.0"})", ""},
         CheckOutcome::Invalid,
         "La réponse du serveur n'est pas valide."},
        {{FeedReply::Kind::Answered, 200, R"({"version":2.14,"url":"https://x/y.exe"})", ""},
         CheckOutcome::Invalid,
         "La réponse du serveur n'est pas valide."},
        {{FeedReply::Kind::Answered, 200, R"({"version":"2.14/../../x","url":"https://x/y.exe"})", ""},
         CheckOutcome::Invalid,
         "La réponse du serveur n'est pas valide."},
        {{FeedReply::Kind::Answered, 200, R"({"version":"2.14","url":"https://x/y.exe","sha256":"abc"})", ""},
         CheckOutcome::Invalid,
         "La réponse du serveur n'est pas valide."},
        {{FeedReply::Kind::Answered, 200, R"({"version":"2.13.4","url":"https://x/y.exe","notes":""})", ""},
         CheckOutcome::UpToDate,
         "Quovina 2.13.4 est à jour."},
        {{FeedReply::Kind::Answered, 204, R"({"version":"2.9.9","url":"https://x/y.exe"})", ""},
         CheckOutcome::UpToDate,
         "Quovina 2.13.4 est à jour."},
    };
    for (const auto& c : cases) {
        const auto result = evaluateFeedReply(c.reply);
        EXPECT_EQ(result.outcome, c.outcome) << c.reply.body;
        EXPECT_EQ(outcomeMessage(result), c.text) << c.reply.body;
    }
    const auto newer =
        evaluateFeedReply({FeedReply::Kind::Answered, 200,
                           R"({"version":"2.14.0","url":"https://x/y.exe","notes":"Corrections.","sha256":")" +
                               std::string(64, 'A') + "\"}",
                           ""});
    ASSERT_EQ(newer.outcome, CheckOutcome::NewerAvailable);
    EXPECT_EQ(newer.feed.sha256, std::string(64, 'a'));
    EXPECT_EQ(updateQuestion(newer.feed),
              "Une nouvelle version de Quovina est disponible.\n\nVersion installée : 2.13.4\nVersion disponible : "
              "2.14.0\n\nCorrections.\n\nVoulez-vous télécharger le programme d'installation ?");
    FeedDocument plain{"2.14.0", "https://x/y.exe", "", ""};
    EXPECT_EQ(updateQuestion(plain),
              "Une nouvelle version de Quovina est disponible.\n\nVersion installée : 2.13.4\nVersion disponible : "
              "2.14.0\n\nVoulez-vous télécharger le programme d'installation ?");
}

TEST(UpdateCheck, NamesTheDownloadedInstaller) {
    const struct {
        const char* url;
        const char* version;
        const char* name;
    } cases[] = {
        {"https://dl.example/rel/Quovina_Setup_V2_14_0.exe", "2.14.0", "Quovina_Setup_V2_14_0.exe"},
        {"https://dl.example/rel/Setup.EXE?sig=1#x", "2.14.0", "Setup.EXE"},
        {"https://dl.example/rel/Quovina%20Setup.exe", "2.14.0", "Quovina Setup.exe"},
        {"https://dl.example/download?id=7", "2.14.0", "Quovina_Setup_V2_14_0.exe"},
        {"https://dl.example/rel/setup.zip", "3.0", "Quovina_Setup_V3_0.exe"},
        {"https://dl.example/rel/..%5C..%5Cevil.exe", "2.14.0", "Quovina_Setup_V2_14_0.exe"},
        {"https://dl.example/rel/a%2", "2.14.0", "Quovina_Setup_V2_14_0.exe"},
        {"https://dl.example/.exe", "2.14.0", "Quovina_Setup_V2_14_0.exe"},
        {"https://dl.example", "2.14.0", "Quovina_Setup_V2_14_0.exe"},
    };
    for (const auto& c : cases) EXPECT_EQ(installerFileName(c.url, c.version), c.name) << c.url;

    std::set<std::string> taken = {path::join("D", "Setup.exe"), path::join("D", "Setup (2).exe")};
    const auto isTaken = [&](const std::string& p) { return taken.count(p) > 0; };
    EXPECT_EQ(uniqueDownloadPath("D", "Setup.exe", isTaken), path::join("D", "Setup (3).exe"));
    EXPECT_EQ(uniqueDownloadPath("D", "Autre.exe", isTaken), path::join("D", "Autre.exe"));

    EXPECT_TRUE(isHttpsUrl("HTTPS://dl.example/x.exe"));
    EXPECT_FALSE(isHttpsUrl("http://dl.example/x.exe"));
    EXPECT_FALSE(isHttpsUrl("file:///C:/x.exe"));
    EXPECT_FALSE(isHttpsUrl("https://"));
}

TEST(UpdateCheck, RunsOnlyACompleteWindowsProgramWithTheAnnouncedDigest) {
    testutil::TempDir dir;
    std::string pe(512, '\0');
    pe[0] = 'M';
    pe[1] = 'Z';
    pe[0x3C] = static_cast<char>(0x80);
    pe.replace(0x80, 4, std::string("PE\0\0", 4));
    const auto good = dir.write("bon.exe", pe);
    const auto noSha = [](const std::string&) { return std::string(); };
    EXPECT_TRUE(checkDownloadedInstaller(good, "", noSha));

    std::string badOffset = pe;
    badOffset[0x3C] = static_cast<char>(0xF0);
    badOffset[0x3D] = static_cast<char>(0x7F);
    for (const auto& [name, bytes] :
         std::vector<std::pair<std::string, std::string>>{{"vide.exe", ""},
                                                          {"html.exe", "<html>erreur</html>"},
                                                          {"mz.exe", "MZ" + std::string(100, 'x')},
                                                          {"decale.exe", badOffset}}) {
        auto checked = checkDownloadedInstaller(dir.write(name, bytes), "", noSha);
        ASSERT_FALSE(checked) << name;
        EXPECT_EQ(checked.error().message(), "le fichier reçu n'est pas un programme Windows");
    }

    const auto fixedSha = [](const std::string&) { return std::string(64, 'B'); };
    EXPECT_TRUE(checkDownloadedInstaller(good, std::string(64, 'b'), fixedSha));
    auto mismatch = checkDownloadedInstaller(good, std::string(64, 'c'), fixedSha);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().message(), "l'empreinte SHA-256 du fichier reçu ne correspond pas à celle annoncée");
}
