#include "update_http.hpp"

#include <vector>

#include "common/version.hpp"
#include "platform/fs.hpp"
#include "platform/http.hpp"

namespace quovina::launcher {

FeedReply fetchFeedOverHttp(const std::string& url, std::chrono::milliseconds limit, size_t sizeCap) {
    FeedReply reply;
    auto response = platform::httpGet({url, std::string(kUserAgent), limit});
    if (!response) {
        reply.kind = FeedReply::Kind::Unreachable;
        reply.detail = response.error().message();
        return reply;
    }
    reply.kind = FeedReply::Kind::Answered;
    reply.status = response->status();
    if (reply.status < 200 || reply.status > 299) return reply;
    // Only the first MiB is read: a larger answer is no feed, and is then rejected as invalid.
    std::vector<char> buffer(64 * 1024);
    while (reply.body.size() < sizeCap) {
        auto n = response->read(std::span<char>(buffer.data(), std::min(buffer.size(), sizeCap - reply.body.size())));
        if (!n) {
            reply.kind = FeedReply::Kind::Unreachable;
            reply.detail = n.error().message();
            return reply;
        }
        if (*n == 0) return reply;
        reply.body.append(buffer.data(), *n);
    }
    reply.detail = "réponse tronquée à 1 Mio";
    return reply;
}

Result<void> downloadOverHttp(const std::string& url, const std::string& path, std::chrono::milliseconds limit) {
    auto response = platform::httpGet({url, std::string(kUserAgent), limit});
    if (!response) return fail(response.error());
    if (response->status() < 200 || response->status() > 299)
        return fail("le serveur a répondu avec le code " + std::to_string(response->status()));
    auto file = platform::openFile(path, platform::OpenMode::CreateTruncate, 0666);
    if (!file) return fail(file.error());
    std::vector<char> buffer(256 * 1024);
    int64_t received = 0;
    while (true) {
        auto n = response->read(buffer);
        if (!n) return fail(n.error());
        if (*n == 0) break;
        if (auto written = file->write(std::string_view(buffer.data(), *n)); !written) return fail(written.error());
        received += static_cast<int64_t>(*n);
    }
    if (received == 0) return fail("le fichier reçu est vide");
    if (auto synced = file->sync(); !synced) return fail(synced.error());
    return file->close();
}

}  // namespace quovina::launcher
