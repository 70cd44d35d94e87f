#pragma once
// Lexical path operations. `win` has Windows semantics (drive letters, UNC shares, both
// separators) and `posix` POSIX semantics; both are plain string functions, so the Windows rules
// are tested on Linux too. The unqualified functions use the running system's flavour.

#include <string>
#include <string_view>

namespace quovina::path {

namespace win {
std::string clean(std::string_view path);
bool isAbsolute(std::string_view path);
std::string join(std::string_view a, std::string_view b);
std::string baseName(std::string_view path);
std::string dirName(std::string_view path);
}  // namespace win

namespace posix {
std::string clean(std::string_view path);
bool isAbsolute(std::string_view path);
std::string join(std::string_view a, std::string_view b);
std::string baseName(std::string_view path);
std::string dirName(std::string_view path);
}  // namespace posix

#ifdef _WIN32
namespace native = win;
inline constexpr char kSeparator = '\\';
#else
namespace native = posix;
inline constexpr char kSeparator = '/';
#endif

inline std::string clean(std::string_view p) { return native::clean(p); }
inline bool isAbsolute(std::string_view p) { return native::isAbsolute(p); }
inline std::string join(std::string_view a, std::string_view b) { return native::join(a, b); }
template <class... Rest>
std::string join(std::string_view a, std::string_view b, Rest&&... rest) {
    return join(native::join(a, b), std::forward<Rest>(rest)...);
}
inline std::string baseName(std::string_view p) { return native::baseName(p); }
inline std::string dirName(std::string_view p) { return native::dirName(p); }

// A relative path written with Windows separators ("program\\app\\worker.py") in the running
// system's separators.
std::string fromWindowsRelative(std::string_view relative);

}  // namespace quovina::path
