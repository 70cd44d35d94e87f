#include "fsutil/download.hpp"

#include <vector>

#include "common/version.hpp"
#include "fsutil/files.hpp"
#include "fsutil/path.hpp"
#include "fsutil/replace.hpp"
#include "fsutil/timing.hpp"
#include "platform/fs.hpp"
#include "platform/http.hpp"
#include "runstate/state.hpp"

namespace quovina::fsutil {

namespace {

// The cancel request, also while a network call waits: the request is then given up at once.
bool cancelRequested() { return installState.cancelRequested.load(); }

// A network error that comes from giving the request up is the cancellation itself.
Error networkError(const Error& error) { return cancelRequested() ? Error(std::string(kCancelled)) : error; }

}  // namespace

Result<void> downloadRepairFile(const std::string& url, const std::string& destination, int lowerPercent,
                                int upperPercent, const std::string& label) {
    auto response = platform::httpGet({url, std::string(kUserAgent), timing().downloadLimit, cancelRequested});
    if (!response) return std::unexpected(networkError(response.error()));
    if (response->status() < 200 || response->status() > 299)
        return fail("réponse HTTP " + std::to_string(response->status()) + " pour " + url);

    if (auto made = platform::createDirectories(path::dirName(destination)); !made) return made;
    auto file = platform::openFile(destination, platform::OpenMode::ReadWriteTruncate, 0666);
    if (!file) return std::unexpected(file.error());

    // One buffer for the whole download, however large the file.
    std::vector<char> buffer(128 * 1024);
    const int64_t total = response->contentLength();
    int64_t received = 0;
    int lastReported = lowerPercent;
    const std::string_view fileName = std::string_view(url).substr(url.find_last_of('/') + 1);
    while (true) {
        if (auto cancelled = checkCancelled("bloc de téléchargement", fileName); !cancelled) return cancelled;
        auto n = response->read(buffer);
        if (!n) return std::unexpected(networkError(n.error()));
        if (*n == 0) {
            setState(upperPercent, label + " terminé.");
            return file->close();
        }
        if (auto written = file->write(std::string_view(buffer.data(), *n)); !written) return written;
        received += static_cast<int64_t>(*n);
        if (total > 0 && lowerPercent < upperPercent) {
            const double ratio = static_cast<double>(received) / static_cast<double>(total);
            int percent = lowerPercent + static_cast<int>(static_cast<double>(upperPercent - lowerPercent) * ratio);
            if (percent > upperPercent) percent = upperPercent;
            // Only a growing percent is announced: at most (upper - lower) updates per download.
            if (percent > lastReported) {
                setState(percent, label + " : " + std::to_string(static_cast<int64_t>(ratio * 100)) + " %");
                lastReported = percent;
            }
        }
    }
}

Result<void> downloadAtomic(const std::string& url, const std::string& destination, int lowerPercent, int upperPercent,
                            const std::string& label) {
    const std::string temporary = destination + ".download";
    const std::string backup = destination + ".previous";
    (void)platform::removeOne(temporary);
    if (auto downloaded = downloadRepairFile(url, temporary, lowerPercent, upperPercent, label); !downloaded)
        return downloaded;
    if (auto made = platform::createDirectories(path::dirName(destination)); !made) return made;
    if (fileExists(destination)) {
        (void)platform::removeOne(backup);
        if (auto aside = renameWithRetry(destination, backup); !aside) return aside;
    }
    if (auto moved = renameWithRetry(temporary, destination); !moved) {
        if (fileExists(backup)) (void)renameWithRetry(backup, destination);
        return moved;
    }
    (void)platform::removeOne(backup);
    return {};
}

}  // namespace quovina::fsutil
