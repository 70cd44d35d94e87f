#include <gtest/gtest.h>

#include <algorithm>

#include "platform/fs.hpp"
#include "platform/sha256.hpp"
#include "provision/digest.hpp"
#include "provision/pinned.hpp"
#include "provision/pip.hpp"
#include "provision/sources.hpp"
#include "testutil/tempdir.hpp"

using namespace quovina;
using namespace quovina::provision;

namespace {

// Keeps the process-wide sources as the test found them.
class ScopedSources {
public:
    ScopedSources() : saved_(activeProvisionSources()) {}
    ~ScopedSources() { activeProvisionSources() = saved_; }

private:
    ProvisionSources saved_;
};

const std::string kDigestA(64, 'a');
const std::string kDigestB = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef";

}  // namespace

TEST(ProvisionSources, MirrorKeepsEveryPathAndTheDigests) {
    ScopedSources keep;
    activeProvisionSources().ytDlp.sha256 = kDigestA;
    useProvisionMirror("https://localhost:8443/");
    const auto& s = activeProvisionSources();
    EXPECT_EQ(s.pythonPackage.url, "https://localhost:8443/ftp/python/3.11.9/python-3.11.9-embed-amd64.zip");
    EXPECT_EQ(s.getPipBase, "https://localhost:8443");
    EXPECT_EQ(s.ffmpegArchive.url,
              "https://localhost:8443/GyanD/codexffmpeg/releases/download/8.1.2/ffmpeg-8.1.2-essentials_build.zip");
    EXPECT_EQ(s.ytDlp.url, "https://localhost:8443/yt-dlp/yt-dlp/releases/download/2026.07.04/yt-dlp.exe");
    EXPECT_EQ(s.denoArchive.url,
              "https://localhost:8443/denoland/deno/releases/download/v2.9.3/deno-x86_64-pc-windows-msvc.zip");
    EXPECT_EQ(s.ytDlp.sha256, kDigestA);
}

TEST(ProvisionSources, DigestFileAssignsByFileNameAndRefusesTheUnknown) {
    ScopedSources keep;
    testutil::TempDir dir;
    const auto good = dir.write("SHA256SUMS", "# essai\n" + kDigestA + "  python-3.11.9-embed-amd64.zip\r\n" +
                                                  kDigestB + " *yt-dlp.exe\n\n" + kDigestA + "  get-pip.py\n");
    ASSERT_TRUE(loadProvisionDigests(good));
    const auto& s = activeProvisionSources();
    EXPECT_EQ(s.pythonPackage.sha256, kDigestA);
    EXPECT_EQ(s.ytDlp.sha256, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    EXPECT_EQ(s.getPipSha256, kDigestA);
    EXPECT_EQ(s.ffmpegArchive.sha256, defaultProvisionSources().ffmpegArchive.sha256);  // no line: the build's

    const auto unknown = dir.write("inconnu", kDigestA + "  ffmpeg-7.0.zip\n");
    const auto loaded = loadProvisionDigests(unknown);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "empreinte pour un fichier inconnu dans " + unknown + " : ffmpeg-7.0.zip");
    const auto shortDigest = dir.write("court", "abc  yt-dlp.exe\n");
    EXPECT_FALSE(loadProvisionDigests(shortDigest));
    EXPECT_FALSE(loadProvisionDigests(dir.join("absent")));
}

// A build without a digest runs what it downloads unchecked; get-pip.py has no published one.
TEST(ProvisionSources, TheBuildCarriesADigestForEachFixedDownload) {
    const auto s = defaultProvisionSources();
    for (const auto* source : {&s.pythonPackage, &s.ffmpegArchive, &s.ytDlp, &s.denoArchive}) {
        EXPECT_EQ(source->sha256.size(), 64u) << source->url;
        EXPECT_EQ(source->sha256.find_first_not_of("0123456789abcdef"), std::string::npos) << source->url;
    }
    EXPECT_EQ(s.getPipSha256, "");
}

TEST(ProvisionSources, GetPipAddressByPythonVersion) {
    const struct {
        const char* version;
        const char* url;
    } cases[] = {
        {"3.8", "https://b.example/pip/3.8/get-pip.py"},
        {"3.4", "https://b.example/pip/3.4/get-pip.py"},
        {"3.9", "https://b.example/get-pip.py"},
        {"3.11", "https://b.example/get-pip.py"},
        {"", "https://b.example/get-pip.py"},
        {"3.8.1", "https://b.example/get-pip.py"},
    };
    for (const auto& c : cases) EXPECT_EQ(getPipUrl("https://b.example", c.version), c.url) << c.version;
}

TEST(ProvisionSources, DownloadDigestCheck) {
    testutil::TempDir dir;
    const auto file = dir.write("yt-dlp.exe.download", "contenu téléchargé");
    const auto log = dir.join("installation.log");
    const std::string actual = platform::toHex(platform::sha256("contenu téléchargé"));

    ASSERT_TRUE(checkDownloadDigest(file, "", "yt-dlp.exe", log));
    EXPECT_NE(platform::readFile(log)->find("Empreinte SHA-256 non fournie pour yt-dlp.exe : contrôle omis."),
              std::string::npos);

    std::string upper = actual;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(checkDownloadDigest(file, upper, "yt-dlp.exe", log));

    const auto mismatch = checkDownloadDigest(file, kDigestA, "yt-dlp.exe", log);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().message(),
              "empreinte SHA-256 inattendue pour yt-dlp.exe : " + actual + " au lieu de " + kDigestA);
    EXPECT_FALSE(checkDownloadDigest(dir.join("absent"), kDigestA, "yt-dlp.exe", log));
}

TEST(PinnedPackages, FortyTwoArgumentsInTableOrder) {
    const auto args = pinnedInstallArguments("C:\\Q\\engine\\runtime\\Lib\\site-packages");
    ASSERT_EQ(args.size(), 42u);
    const std::vector<std::string> head(args.begin(), args.begin() + 9);
    EXPECT_EQ(head, (std::vector<std::string>{"-m", "pip", "install", "--disable-pip-version-check", "--no-input",
                                              "--prefer-binary", "--upgrade", "--target",
                                              "C:\\Q\\engine\\runtime\\Lib\\site-packages"}));
    EXPECT_EQ(args[9], "Flask==3.1.3");
    EXPECT_EQ(args[10], "Flask-Cors==6.0.5");
    EXPECT_EQ(args[26], "huggingface_hub==1.24.0");
    EXPECT_EQ(args[41], "werkzeug==3.1.8");
    // The table is in ascending byte order of the names ("Flask" before "Flask-Cors", although
    // "Flask==" sorts after "Flask-" as whole texts); a pin added out of place would change pip's order.
    std::vector<std::string> names;
    for (size_t i = 9; i < args.size(); ++i) {
        const auto equals = args[i].find("==");
        ASSERT_NE(equals, std::string::npos) << args[i];
        names.push_back(args[i].substr(0, equals));
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST(PinnedPackages, BootstrapBandsAboveTheCurrentTarget) {
    const struct {
        int64_t target, dlFrom, dlTo, inFrom, inTo;
    } cases[] = {{19, 19, 22, 22, 26}, {8, 8, 11, 11, 15}, {89, 89, 90, 90, 92}, {91, 91, 90, 90, 92}};
    for (const auto& c : cases) {
        const auto b = pipBandsFor(c.target);
        EXPECT_EQ(b.downloadFrom, c.dlFrom) << c.target;
        EXPECT_EQ(b.downloadTo, c.dlTo) << c.target;
        EXPECT_EQ(b.installFrom, c.inFrom) << c.target;
        EXPECT_EQ(b.installTo, c.inTo) << c.target;
    }
}
