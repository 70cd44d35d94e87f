#include "provision/sources.hpp"

#include <cctype>

#include "common/text.hpp"
#include "platform/fs.hpp"

namespace quovina::provision {
namespace {

// The digests are build settings (src/provision/CMakeLists.txt), the published SHA-256 of these
// exact addresses by default: a release that changes an address changes its digest with it. A
// digest is lower-case hexadecimal, 64 characters; an empty one skips the check and the install
// log records that.
constexpr std::string_view kPythonPackageUrl = "https://www.python.org/ftp/python/3.11.9/python-3.11.9-embed-amd64.zip";
constexpr std::string_view kPythonPackageSha256 = QUOVINA_SHA256_PYTHON_PACKAGE;
constexpr std::string_view kGetPipBase = "https://bootstrap.pypa.io";
constexpr std::string_view kGetPipSha256 = QUOVINA_SHA256_GET_PIP;
constexpr std::string_view kFfmpegArchiveUrl =
    "https://github.com/GyanD/codexffmpeg/releases/download/8.1.2/ffmpeg-8.1.2-essentials_build.zip";
constexpr std::string_view kFfmpegArchiveSha256 = QUOVINA_SHA256_FFMPEG_ARCHIVE;
constexpr std::string_view kYtDlpUrl = "https://github.com/yt-dlp/yt-dlp/releases/download/2026.07.04/yt-dlp.exe";
constexpr std::string_view kYtDlpSha256 = QUOVINA_SHA256_YTDLP;
constexpr std::string_view kDenoArchiveUrl =
    "https://github.com/denoland/deno/releases/download/v2.9.3/deno-x86_64-pc-windows-msvc.zip";
constexpr std::string_view kDenoArchiveSha256 = QUOVINA_SHA256_DENO_ARCHIVE;

// "https://host:port/a/b" -> "/a/b"; an address without a path gives "".
std::string_view pathOf(std::string_view url) {
    const auto scheme = url.find("://");
    const auto start = scheme == std::string_view::npos ? 0 : scheme + 3;
    const auto slash = url.find('/', start);
    return slash == std::string_view::npos ? std::string_view() : url.substr(slash);
}

std::string rebase(std::string_view base, std::string_view url) {
    std::string out(base);
    while (!out.empty() && out.back() == '/') out.pop_back();
    out += pathOf(url);
    return out;
}

std::string lastElement(std::string_view url) {
    const auto slash = url.rfind('/');
    return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

bool isHexDigest(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

ProvisionSources defaultProvisionSources() {
    ProvisionSources s;
    s.pythonPackage = {std::string(kPythonPackageUrl), std::string(kPythonPackageSha256)};
    s.getPipBase = std::string(kGetPipBase);
    s.getPipSha256 = std::string(kGetPipSha256);
    s.ffmpegArchive = {std::string(kFfmpegArchiveUrl), std::string(kFfmpegArchiveSha256)};
    s.ytDlp = {std::string(kYtDlpUrl), std::string(kYtDlpSha256)};
    s.denoArchive = {std::string(kDenoArchiveUrl), std::string(kDenoArchiveSha256)};
    return s;
}

ProvisionSources& activeProvisionSources() {
    static ProvisionSources sources = defaultProvisionSources();
    return sources;
}

void useProvisionMirror(std::string_view base) {
    auto& s = activeProvisionSources();
    s.pythonPackage.url = rebase(base, s.pythonPackage.url);
    s.getPipBase = rebase(base, s.getPipBase);
    s.ffmpegArchive.url = rebase(base, s.ffmpegArchive.url);
    s.ytDlp.url = rebase(base, s.ytDlp.url);
    s.denoArchive.url = rebase(base, s.denoArchive.url);
}

Result<void> loadProvisionDigests(const std::string& digestFile) {
    const auto content = platform::readFile(digestFile);
    if (!content) return std::unexpected(content.error());
    return applyProvisionDigests(*content, digestFile);
}

Result<void> applyProvisionDigests(std::string_view lines, const std::string& digestFile) {
    auto& s = activeProvisionSources();
    DownloadSource* const sources[] = {&s.pythonPackage, &s.ffmpegArchive, &s.ytDlp, &s.denoArchive};
    size_t start = 0;
    while (start < lines.size()) {
        auto end = lines.find('\n', start);
        if (end == std::string_view::npos) end = lines.size();
        const std::string_view line = text::trim(lines.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        const auto blank = line.find_first_of(" \t");
        const std::string_view digest = line.substr(0, blank);
        std::string_view name = blank == std::string_view::npos ? "" : text::trim(line.substr(blank));
        if (!name.empty() && name.front() == '*') name.remove_prefix(1);  // sha256sum's binary mark
        if (!isHexDigest(digest) || name.empty())
            return fail("ligne d'empreinte illisible dans " + digestFile + " : " + std::string(line));
        const std::string lower = text::asciiLower(digest);
        bool known = false;
        for (auto* source : sources) {
            if (lastElement(source->url) == name) {
                source->sha256 = lower;
                known = true;
            }
        }
        if (name == "get-pip.py") {
            s.getPipSha256 = lower;
            known = true;
        }
        if (!known) return fail("empreinte pour un fichier inconnu dans " + digestFile + " : " + std::string(name));
    }
    return {};
}

std::string getPipUrl(std::string_view base, std::string_view pythonMajorMinor) {
    std::string url(base);
    while (!url.empty() && url.back() == '/') url.pop_back();
    static constexpr std::string_view kVersioned[] = {"3.4", "3.5", "3.6", "3.7", "3.8"};
    for (const auto version : kVersioned) {
        if (pythonMajorMinor == version) return url + "/pip/" + std::string(version) + "/get-pip.py";
    }
    return url + "/get-pip.py";
}

}  // namespace quovina::provision
