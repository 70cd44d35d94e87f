#pragma once
// UTF-8 <-> UTF-16 at the Win32 boundary.

#include <string>
#include <string_view>

#include "common/text.hpp"

namespace quovina::platform::win32 {

inline std::wstring wide(std::string_view utf8) {
    const std::u16string u16 = text::toUtf16(utf8);
    return std::wstring(u16.begin(), u16.end());
}

inline std::string narrow(std::wstring_view utf16) {
    return text::toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size()));
}

}  // namespace quovina::platform::win32
