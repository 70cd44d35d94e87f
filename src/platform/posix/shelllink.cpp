// The native stand-in of a shell shortcut: a text file with one "name=value" line per property
// (backslash, CR and LF escaped), so that native tests can read back what a stage made.

#include "platform/fs.hpp"
#include "platform/shelllink.hpp"

namespace quovina::platform {
namespace {

constexpr std::string_view kHeader = "[raccourci Quovina, substitut natif]\n";

std::string escape(std::string_view s) {
    std::string out;
    for (const char c : s) out += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
    return out;
}

std::string unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

}  // namespace

Result<void> writeShortcut(const std::string& shortcutPath, const ShortcutInfo& info) {
    std::string content(kHeader);
    content += "target=" + escape(info.target) + "\n";
    content += "arguments=" + escape(info.arguments) + "\n";
    content += "workingDirectory=" + escape(info.workingDirectory) + "\n";
    content += "description=" + escape(info.description) + "\n";
    return writeFile(shortcutPath, content, 0644);
}

Result<ShortcutInfo> readShortcut(const std::string& shortcutPath) {
    auto content = readFile(shortcutPath);
    if (!content) return std::unexpected(content.error());
    if (!content->starts_with(kHeader)) return fail(shortcutPath + " : pas un raccourci");
    ShortcutInfo info;
    size_t start = kHeader.size();
    while (start < content->size()) {
        size_t end = content->find('\n', start);
        if (end == std::string::npos) end = content->size();
        const std::string_view line(content->data() + start, end - start);
        start = end + 1;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const auto key = line.substr(0, eq);
        std::string value = unescape(line.substr(eq + 1));
        if (key == "target") info.target = std::move(value);
        if (key == "arguments") info.arguments = std::move(value);
        if (key == "workingDirectory") info.workingDirectory = std::move(value);
        if (key == "description") info.description = std::move(value);
    }
    return info;
}

}  // namespace quovina::platform
