#pragma once
// The update check: the feed's address, its document, the version comparison, the texts the
// launcher shows, and the name and checks of the downloaded installer.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace quovina::launcher {

inline constexpr std::string_view kFeedPath = "/quo-vina/latest.json";
inline constexpr std::string_view kUpdateTitle = "Mise à jour";
inline constexpr std::string_view kQuestionTitle = "Mise à jour de Quovina";

// base (scheme and host, no trailing slash needed) + path + "?t=" + seconds.
std::string feedUrl(std::string_view base, int64_t unixSeconds);

// Compared number by number ("2.13.10" > "2.13.9"); a missing number counts as 0, so "2.13"
// equals "2.13.0". Each part counts by its leading digits; a leading "v" is ignored.
int compareVersions(std::string_view a, std::string_view b);

struct FeedDocument {
    std::string version;
    std::string url;
    std::string notes;
    std::string sha256;  // optional: lower-case hex digest of the installer
};

// nullopt when the body is not a JSON object with non-empty texts "version" and "url", when the
// version holds anything but letters, digits, points, hyphens and underscores (it becomes part of
// a file name), or when a "sha256" member is not 64 hexadecimal digits.
std::optional<FeedDocument> parseFeed(std::string_view body);

// What the feed request gave, as the launcher's HTTP layer reports it.
struct FeedReply {
    enum class Kind { PrepareFailed, Unreachable, Answered } kind = Kind::Unreachable;
    long status = 0;
    std::string body;
    std::string detail;  // for the log
};

enum class CheckOutcome { PrepareFailed, Unreachable, HttpStatus, Invalid, UpToDate, NewerAvailable };

struct CheckResult {
    CheckOutcome outcome = CheckOutcome::Unreachable;
    long status = 0;
    FeedDocument feed;
};

CheckResult evaluateFeedReply(const FeedReply& reply);

// The text of the "Mise à jour" box for every outcome but NewerAvailable.
std::string outcomeMessage(const CheckResult& result);
// The Yes/No question for a newer version.
std::string updateQuestion(const FeedDocument& feed);

// The installer's file name: the address's own name when it ends in ".exe" and is a plain file
// name, otherwise "Quovina_Setup_V" + version with underscores + ".exe".
std::string installerFileName(std::string_view url, std::string_view version);
// `name` in `dir`, or "name (2).exe", "name (3).exe"... when taken.
std::string uniqueDownloadPath(const std::string& dir, const std::string& name,
                               const std::function<bool(const std::string&)>& taken);

// Only HTTPS addresses are downloaded: the file is run afterwards.
bool isHttpsUrl(std::string_view url);

// The downloaded file is a Windows program: "MZ", then a "PE\0\0" header where the DOS header
// points; and, when the feed gives one, its SHA-256 matches.
Result<void> checkDownloadedInstaller(const std::string& path, std::string_view expectedSha256,
                                      const std::function<std::string(const std::string&)>& sha256OfFile);

}  // namespace quovina::launcher
