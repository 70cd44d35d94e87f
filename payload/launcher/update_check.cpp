#include "update_check.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "common/text.hpp"
#include "common/version.hpp"
#include "fsutil/path.hpp"
#include "platform/fs.hpp"

namespace quovina::launcher {
namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Percent-escapes decoded; nullopt for a broken escape.
std::optional<std::string> percentDecode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return std::nullopt;
        out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
        i += 2;
    }
    return out;
}

// A name that Windows accepts as one file in one folder, with nothing that changes its meaning.
bool isPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 200) return false;
    for (const unsigned char c : name)
        if (c < 32 || std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos)
            return false;
    return name.back() != '.' && name.back() != ' ' && name.front() != ' ';
}

bool isVersionChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
           c == '_';
}

}  // namespace

std::string feedUrl(std::string_view base, int64_t unixSeconds) {
    std::string url(base);
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url + std::string(kFeedPath) + "?t=" + std::to_string(unixSeconds);
}

int compareVersions(std::string_view a, std::string_view b) {
    auto parts = [](std::string_view v) {
        v = text::trim(v);
        if (!v.empty() && (v[0] == 'v' || v[0] == 'V')) v.remove_prefix(1);
        std::vector<unsigned long long> numbers;
        size_t i = 0;
        while (i <= v.size()) {
            size_t j = v.find('.', i);
            if (j == std::string_view::npos) j = v.size();
            unsigned long long n = 0;
            for (size_t k = i; k < j && v[k] >= '0' && v[k] <= '9' && n < 1000000000000ULL; ++k)
                n = n * 10 + (v[k] - '0');
            numbers.push_back(n);
            i = j + 1;
        }
        return numbers;
    };
    const auto pa = parts(a), pb = parts(b);
    for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const auto x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

std::optional<FeedDocument> parseFeed(std::string_view body) {
    const auto document = nlohmann::json::parse(body, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    auto textMember = [&](const char* key) -> std::optional<std::string> {
        const auto it = document.find(key);
        if (it == document.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    FeedDocument feed;
    const auto version = textMember("version"), url = textMember("url");
    if (!version || !url) return std::nullopt;
    feed.version = std::string(text::trim(*version));
    feed.url = std::string(text::trim(*url));
    if (feed.version.empty() || feed.url.empty()) return std::nullopt;
    for (const char c : feed.version)
        if (!isVersionChar(c)) return std::nullopt;
    feed.notes = std::string(text::trim(textMember("notes").value_or("")));
    if (const auto it = document.find("sha256"); it != document.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        std::string digest = text::asciiLower(text::trim(it->get<std::string>()));
        if (digest.size() != 64) return std::nullopt;
        for (const char c : digest)
            if (!isHex(c)) return std::nullopt;
        feed.sha256 = std::move(digest);
    }
    return feed;
}

CheckResult evaluateFeedReply(const FeedReply& reply) {
    CheckResult result;
    switch (reply.kind) {
        case FeedReply::Kind::PrepareFailed:
            result.outcome = CheckOutcome::PrepareFailed;
            return result;
        case FeedReply::Kind::Unreachable:
            result.outcome = CheckOutcome::Unreachable;
            return result;
        case FeedReply::Kind::Answered:
            break;
    }
    result.status = reply.status;
    if (reply.status < 200 || reply.status > 299) {
        result.outcome = CheckOutcome::HttpStatus;
        return result;
    }
    auto feed = parseFeed(reply.body);
    if (!feed) {
        result.outcome = CheckOutcome::Invalid;
        return result;
    }
    result.feed = std::move(*feed);
    result.outcome =
        compareVersions(result.feed.version, kVersion) > 0 ? CheckOutcome::NewerAvailable : CheckOutcome::UpToDate;
    return result;
}

std::string outcomeMessage(const CheckResult& result) {
    switch (result.outcome) {
        case CheckOutcome::PrepareFailed:
            return "Impossible de préparer la vérification.";
        case CheckOutcome::Unreachable:
            return "La vérification est impossible pour le moment.\nVérifiez votre connexion Internet.";
        case CheckOutcome::HttpStatus: {
            char buffer[96];
            std::snprintf(buffer, sizeof buffer, "Le serveur de mise à jour a répondu avec le code %ld.",
                          result.status);
            return buffer;
        }
        case CheckOutcome::Invalid:
            return "La réponse du serveur n'est pas valide.";
        case CheckOutcome::UpToDate:
        case CheckOutcome::NewerAvailable:
            break;
    }
    return "Quovina " + std::string(kVersion) + " est à jour.";
}

std::string updateQuestion(const FeedDocument& feed) {
    std::string text =
        "Une nouvelle version de Quovina est disponible.\n\nVersion installée : " + std::string(kVersion) +
        "\nVersion disponible : " + feed.version;
    if (!feed.notes.empty()) text += "\n\n" + feed.notes;
    text += "\n\nVoulez-vous télécharger le programme d'installation ?";
    return text;
}

std::string installerFileName(std::string_view url, std::string_view version) {
    std::string_view rest = url;
    if (const size_t scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("?#"));
    const size_t slash = rest.find('/');
    if (slash != std::string_view::npos) {
        const std::string_view pathPart = rest.substr(slash);
        const auto name = percentDecode(pathPart.substr(pathPart.rfind('/') + 1));
        if (name && name->size() > 4 && text::endsWith(text::asciiLower(*name), ".exe") && isPlainFileName(*name))
            return *name;
    }
    std::string underscored(version);
    for (char& c : underscored)
        if (c == '.') c = '_';
    return "Quovina_Setup_V" + underscored + ".exe";
}

std::string uniqueDownloadPath(const std::string& dir, const std::string& name,
                               const std::function<bool(const std::string&)>& taken) {
    std::string candidate = path::join(dir, name);
    if (!taken(candidate)) return candidate;
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    for (int counter = 2;; ++counter) {
        candidate = path::join(dir, stem + " (" + std::to_string(counter) + ")" + extension);
        if (!taken(candidate)) return candidate;
    }
}

bool isHttpsUrl(std::string_view url) {
    url = text::trim(url);
    return url.size() > 8 && text::asciiLower(url.substr(0, 8)) == "https://" &&
           url.find_first_of(" \t\r\n") == std::string_view::npos;
}

Result<void> checkDownloadedInstaller(const std::string& path, std::string_view expectedSha256,
                                      const std::function<std::string(const std::string&)>& sha256OfFile) {
    auto file = platform::openFile(path, platform::OpenMode::Read);
    if (!file) return fail(file.error());
    std::string head(4096, '\0');
    size_t filled = 0;
    while (filled < head.size()) {
        auto n = file->read(std::span<char>(head.data() + filled, head.size() - filled));
        if (!n) return fail(n.error());
        if (*n == 0) break;
        filled += *n;
    }
    head.resize(filled);
    const std::string notProgram = "le fichier reçu n'est pas un programme Windows";
    if (head.size() < 0x40 || head[0] != 'M' || head[1] != 'Z') return fail(notProgram);
    const uint32_t peOffset = static_cast<unsigned char>(head[0x3C]) | static_cast<unsigned char>(head[0x3D]) << 8 |
                              static_cast<unsigned char>(head[0x3E]) << 16 |
                              static_cast<uint32_t>(static_cast<unsigned char>(head[0x3F])) << 24;
    if (peOffset < 0x40 || peOffset + 4 > head.size() || head.compare(peOffset, 4, std::string_view("PE\0\0", 4)) != 0)
        return fail(notProgram);
    if (!expectedSha256.empty()) {
        const std::string actual = text::asciiLower(sha256OfFile(path));
        if (actual != expectedSha256)
            return fail("l'empreinte SHA-256 du fichier reçu ne correspond pas à celle annoncée");
    }
    return {};
}

}  // namespace quovina::launcher
