#include "fsutil/path.hpp"

#include <vector>

namespace quovina::path {
namespace {

bool isWinSeparator(char c) { return c == '\\' || c == '/'; }

// The volume part of a Windows path: "C:" or "\\server\share" (empty when there is none).
size_t winVolumeLength(std::string_view p) {
    if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) return 2;
    if (p.size() >= 5 && isWinSeparator(p[0]) && isWinSeparator(p[1]) && !isWinSeparator(p[2]) && p[2] != '.' &&
        p[2] != '?') {
        size_t i = 2;
        while (i < p.size() && !isWinSeparator(p[i])) ++i;  // server
        if (i >= p.size()) return 0;
        size_t j = ++i;
        while (j < p.size() && !isWinSeparator(p[j])) ++j;  // share
        return j > i ? j : 0;
    }
    return 0;
}

// Removes empty, "." and ".." elements of the part after the volume.
std::string cleanElements(std::string_view rest, bool rooted, char separator, bool (*isSep)(char)) {
    std::vector<std::string_view> kept;
    size_t i = 0;
    while (i <= rest.size()) {
        size_t j = i;
        while (j < rest.size() && !isSep(rest[j])) ++j;
        const std::string_view element = rest.substr(i, j - i);
        if (element.empty() || element == ".") {
            // nothing
        } else if (element == "..") {
            if (!kept.empty() && kept.back() != "..")
                kept.pop_back();
            else if (!rooted)
                kept.push_back(element);
        } else {
            kept.push_back(element);
        }
        i = j + 1;
    }
    std::string out = rooted ? std::string(1, separator) : std::string();
    for (size_t k = 0; k < kept.size(); ++k) {
        if (k) out += separator;
        out += kept[k];
    }
    return out;
}

bool isPosixSeparator(char c) { return c == '/'; }

}  // namespace

namespace win {

std::string clean(std::string_view p) {
    const size_t volumeLength = winVolumeLength(p);
    std::string volume(p.substr(0, volumeLength));
    for (char& c : volume)
        if (c == '/') c = '\\';
    const std::string_view rest = p.substr(volumeLength);
    const bool rooted = !rest.empty() && isWinSeparator(rest[0]);
    std::string body = cleanElements(rest, rooted, '\\', isWinSeparator);
    // A UNC volume is always followed by its root separator.
    if (volumeLength > 2 && body.empty()) body = "\\";
    if (body.empty()) body = ".";
    return volume + body;
}

bool isAbsolute(std::string_view p) {
    const size_t volumeLength = winVolumeLength(p);
    if (volumeLength > 2) return true;  // UNC
    const std::string_view rest = p.substr(volumeLength);
    return volumeLength == 2 && !rest.empty() && isWinSeparator(rest[0]);
}

std::string join(std::string_view a, std::string_view b) {
    if (a.empty()) return clean(b);
    if (b.empty()) return clean(a);
    return clean(std::string(a) + "\\" + std::string(b));
}

std::string baseName(std::string_view p) {
    p = p.substr(winVolumeLength(p));
    while (!p.empty() && isWinSeparator(p.back())) p.remove_suffix(1);
    const size_t i = p.find_last_of("\\/");
    p = i == std::string_view::npos ? p : p.substr(i + 1);
    return p.empty() ? "\\" : std::string(p);
}

std::string dirName(std::string_view p) {
    const size_t volumeLength = winVolumeLength(p);
    size_t i = p.size();
    while (i > volumeLength && !isWinSeparator(p[i - 1])) --i;
    return std::string(p.substr(0, volumeLength)) + clean(p.substr(volumeLength, i - volumeLength));
}

}  // namespace win

namespace posix {

std::string clean(std::string_view p) {
    const bool rooted = !p.empty() && p[0] == '/';
    std::string body = cleanElements(p, rooted, '/', isPosixSeparator);
    return body.empty() ? "." : body;
}

bool isAbsolute(std::string_view p) { return !p.empty() && p[0] == '/'; }

std::string join(std::string_view a, std::string_view b) {
    if (a.empty()) return clean(b);
    if (b.empty()) return clean(a);
    return clean(std::string(a) + "/" + std::string(b));
}

std::string baseName(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    if (p == "/") return "/";
    const size_t i = p.rfind('/');
    const std::string_view base = i == std::string_view::npos ? p : p.substr(i + 1);
    return base.empty() ? "." : std::string(base);
}

std::string dirName(std::string_view p) {
    const size_t i = p.rfind('/');
    if (i == std::string_view::npos) return ".";
    return clean(p.substr(0, i + 1));
}

}  // namespace posix

std::string fromWindowsRelative(std::string_view relative) {
    std::string out(relative);
    for (char& c : out)
        if (c == '\\' || c == '/') c = kSeparator;
    return out;
}

}  // namespace quovina::path
