// What the inspectors of the Wine suites (tests/gui, tests/gui/uninstall, tests/gui/app) share:
// UTF-8 of wide texts, JSON lines built by hand, and the texts and classes of other processes'
// windows. Test tools only, never shipped.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/text.hpp"

namespace quovina::inspect {

inline std::string utf8(const std::wstring& w) {
    return quovina::text::toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

inline std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (const unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A JSON object built member by member.
class Object {
public:
    Object& add(const std::string& key, const std::string& raw) {
        body_ += (body_.empty() ? "" : ",") + quoted(key) + ":" + raw;
        return *this;
    }
    Object& text(const std::string& key, const std::string& value) { return add(key, quoted(value)); }
    Object& number(const std::string& key, long long value) { return add(key, std::to_string(value)); }
    Object& flag(const std::string& key, bool value) { return add(key, value ? "true" : "false"); }
    std::string str() const { return "{" + body_ + "}"; }

private:
    std::string body_;
};

inline std::string array(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    return out + "]";
}

// WM_GETTEXT, which the system carries across processes (GetWindowTextW does not for controls).
inline std::string textOf(HWND window) {
    const LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring buffer(static_cast<size_t>(length) + 1, L'\0');
    const LRESULT got = SendMessageW(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
    buffer.resize(static_cast<size_t>(got));
    return utf8(buffer);
}

inline std::wstring className(HWND window) {
    wchar_t name[128] = {};
    GetClassNameW(window, name, 128);
    return name;
}

inline std::string classOf(HWND window) { return utf8(className(window)); }

// One line on the standard output, unbuffered: the walk reads it while the tool may still run.
inline void print(const std::string& line) {
    DWORD written = 0;
    const std::string out = line + "\n";
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
}

}  // namespace quovina::inspect
