#pragma once
// Text helpers shared by every layer. All text is UTF-8 in std::string; UTF-16 only at the
// Windows boundary.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovina::text {

// Invalid UTF-8 becomes U+FFFD; an unpaired surrogate in UTF-16 as well.
std::u16string toUtf16(std::string_view utf8);
std::string toUtf8(std::u16string_view utf16);

// Blanks are the ASCII white space characters and the Unicode spaces (as Go's TrimSpace).
std::string_view trim(std::string_view s);
std::string_view trimLeft(std::string_view s);
std::string_view trimRight(std::string_view s);

// Unicode simple case folding of each code point ("É" and "é" fold together).
std::string caseFold(std::string_view utf8);
bool equalFold(std::string_view a, std::string_view b);
// ASCII-only lower case, for texts whose interesting part is ASCII (command arguments).
std::string asciiLower(std::string_view s);

bool contains(std::string_view haystack, std::string_view needle);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
std::string join(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace quovina::text
