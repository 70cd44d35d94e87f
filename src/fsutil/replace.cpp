#include "fsutil/replace.hpp"

#include <array>

#include "fsutil/files.hpp"
#include "fsutil/path.hpp"
#include "fsutil/timing.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/sha256.hpp"

namespace quovina::fsutil {
namespace {

// Runs `attempt` until it succeeds or has failed `attempts` times, waiting after every failure
// (the last one included, as the callers' time budget counts it).
template <class Attempt>
Result<void> retry(int attempts, Attempt attempt) {
    Result<void> last;
    for (int i = 0; i < attempts; ++i) {
        last = attempt();
        if (last) return last;
        if (const auto& pause = timing().retryPause)
            pause(timing().retryWait);
        else
            platform::sleepFor(timing().retryWait);
    }
    return last;
}

void removeQuietly(const std::string& path) { (void)platform::removeOne(path); }

// The move-in shared by every replacement: the old file aside, the new one in, the old one back
// when the move-in fails. Leaves the backup in place on success; the caller decides when to drop it.
Result<void> moveIntoPlace(const std::string& temporary, const std::string& target, const std::string& backup,
                           bool dropStaleBackup) {
    if (fileExists(target)) {
        if (dropStaleBackup) removeQuietly(backup);
        if (auto aside = renameWithRetry(target, backup); !aside) return aside;
    }
    if (auto moved = renameWithRetry(temporary, target); !moved) {
        if (fileExists(backup)) (void)renameWithRetry(backup, target);
        return moved;
    }
    return {};
}

}  // namespace

Result<void> renameWithRetry(const std::string& from, const std::string& to) {
    return retry(30, [&] { return platform::renameReplace(from, to); });
}

Result<void> writeFileWithRetry(const std::string& path, std::string_view bytes, unsigned permissions) {
    return retry(25, [&] { return platform::writeFileFlushed(path, bytes, permissions); });
}

Result<void> writeFileReplacing(const std::string& path, std::string_view bytes, unsigned permissions) {
    const std::string temporary = path + ".new";
    if (auto written = writeFileWithRetry(temporary, bytes, permissions); !written) return written;
    if (auto moved = renameWithRetry(temporary, path); !moved) {
        removeQuietly(temporary);
        return moved;
    }
    return {};
}

Result<void> copyFileAtomic(const std::string& source, const std::string& destination) {
    const std::string temporary = destination + ".new";
    const std::string backup = destination + ".previous";
    removeQuietly(temporary);
    if (auto copied = copyFile(source, temporary); !copied) return copied;
    if (auto flushed = platform::flushFile(temporary); !flushed) return flushed;
    if (auto placed = moveIntoPlace(temporary, destination, backup, true); !placed) return placed;
    removeQuietly(backup);
    return {};
}

Result<void> writeEmbeddedFileVerified(const std::string& path, std::string_view bytes, unsigned permissions,
                                       const AfterMoveInFn& afterMoveIn) {
    const std::string temporary = path + ".v2134-new";
    const std::string backup = path + ".v2134-previous";
    if (auto made = platform::createDirectories(path::dirName(path)); !made) return made;
    removeQuietly(temporary);
    removeQuietly(backup);

    const auto expected = platform::sha256(bytes);
    if (auto written = writeFileWithRetry(temporary, bytes, permissions); !written) return written;
    // Read back from disk, not from the bytes in memory: this is what catches a write that a
    // filter driver or a full disk silently cut short.
    auto staged = platform::readFile(temporary);
    if (!staged) return std::unexpected(staged.error());
    if (platform::sha256(*staged) != expected) return fail(std::string(kTempMismatch));

    if (auto placed = moveIntoPlace(temporary, path, backup, false); !placed) return placed;
    if (afterMoveIn) afterMoveIn(path);

    auto installed = platform::readFile(path);
    if (!installed) return std::unexpected(installed.error());
    if (platform::sha256(*installed) == expected) {
        removeQuietly(backup);
        return {};
    }
    removeQuietly(path);
    if (fileExists(backup)) (void)renameWithRetry(backup, path);
    return fail(std::string(kInstalledMismatch));
}

Result<void> validatePE(const std::string& path) {
    auto file = platform::openFile(path, platform::OpenMode::Read);
    if (!file) return std::unexpected(file.error());
    std::array<char, 2> magic{};
    size_t got = 0;
    while (got < magic.size()) {
        auto n = file->read(std::span(magic).subspan(got));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return fail(path + " : fin de fichier inattendue");
        got += *n;
    }
    if (magic[0] != 'M' || magic[1] != 'Z') return fail("signature exécutable MZ absente");
    auto info = platform::fileInfo(path);
    if (!info) return std::unexpected(info.error());
    if (info->size < 100000) return fail("exécutable anormalement petit : " + std::to_string(info->size) + " octets");
    return {};
}

}  // namespace quovina::fsutil
