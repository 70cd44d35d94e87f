#include "fsutil/unzip.hpp"

#include <algorithm>
#include <optional>

#include "common/text.hpp"
#include "fsutil/files.hpp"
#include "fsutil/path.hpp"
#include "fsutil/zipreader.hpp"
#include "platform/fs.hpp"
#include "runstate/state.hpp"

namespace quovina::fsutil {
namespace {

// The absolute, cleaned form, as samePath computes it.
std::string absoluteClean(const std::string& p) {
    const auto full = platform::absolutePath(p);
    return full ? path::clean(*full) : std::string();
}

// Where an entry lands below the (absolute, cleaned) destination, or nothing when it would land
// outside. Both separators count in entry names, so an archive written with backslashes gives the
// same tree as one written with slashes.
//
// The target is built from the destination's own string, so a contained one begins with exactly
// those bytes and a separator (the separator keeps a sibling such as C:\Out2 out of C:\Out). A
// case-insensitive comparison would not do: a name whose folding is a plain letter ("ſ" folds to
// "s", the Kelvin sign to "k") would pass it while naming another folder. Past that, samePath only
// admits the destination itself written in another letter case, and only as a folder entry,
// which then creates nothing: such a name may be another folder on a case-sensitive system.
std::optional<std::string> entryTarget(const std::string& destination, const std::string& name, bool isDirectory) {
    if (name.find('\0') != std::string::npos) return std::nullopt;
    std::string relative = name;
    std::replace(relative.begin(), relative.end(), '/', path::kSeparator);
    std::replace(relative.begin(), relative.end(), '\\', path::kSeparator);
    const std::string target = absoluteClean(path::join(destination, path::clean(relative)));
    if (target.empty()) return std::nullopt;
    const bool below = target.size() > destination.size() && target.starts_with(destination) &&
                       (destination.ends_with(path::kSeparator) || target[destination.size()] == path::kSeparator);
    if (below || target == destination) return target;
    if (isDirectory && samePath(target, destination)) return destination;
    return std::nullopt;
}

}  // namespace

Result<void> unzipArchive(const std::string& archivePath, const std::string& destination) {
    auto source = zip::openFileSource(archivePath);
    if (!source) return std::unexpected(source.error());
    auto archive = zip::Archive::open(std::move(*source));
    if (!archive) return std::unexpected(archive.error());
    if (auto made = platform::createDirectories(destination); !made) return made;

    const std::string root = absoluteClean(destination);

    for (const auto& entry : archive->entries()) {
        if (auto cancelled = checkCancelled("entrée ZIP", entry.name); !cancelled) return cancelled;
        const auto target = entryTarget(root, entry.name, entry.isDirectory());
        if (!target) return fail(std::string(kUnsafeZipPath));
        if (entry.isDirectory()) {
            if (auto made = platform::createDirectories(*target); !made) return made;
            continue;
        }
        if (auto readable = archive->check(entry); !readable) return readable;
        if (auto made = platform::createDirectories(path::dirName(*target)); !made) return made;
        auto file = platform::openFile(*target, platform::OpenMode::CreateTruncate, entry.permissions());
        if (!file) return std::unexpected(file.error());
        auto copied = archive->read(entry, [&](std::string_view bytes) { return file->write(bytes); });
        auto closed = file->close();
        if (!copied) return copied;
        if (!closed) return closed;
    }
    return {};
}

namespace {

// Depth first, pre-order, names in ascending byte order; links and junctions are not entered
// (they are compared by their own name, like files).
// Errors (an unreadable folder) only cut that branch.
bool searchTree(const std::string& folder, const std::string& wanted, std::string& found) {
    auto entries = platform::listDirectory(folder);
    if (!entries) return false;
    std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const auto& entry : *entries) {
        const std::string full = path::join(folder, entry.name);
        if (entry.isDirectory && !entry.isLink) {
            if (searchTree(full, wanted, found)) return true;
            continue;
        }
        if (text::equalFold(entry.name, wanted)) {
            found = full;
            return true;
        }
    }
    return false;
}

}  // namespace

std::string findNamedFile(const std::string& root, const std::string& name) {
    std::string found;
    searchTree(root, name, found);
    return found;
}

}  // namespace quovina::fsutil
