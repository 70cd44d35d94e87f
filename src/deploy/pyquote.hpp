#pragma once
// A text written as a double-quoted Python string literal that Python reads back as the same
// text. Used to put install paths into the one-line programs the installer hands to the runtime:
// a folder may hold apostrophes, blanks, quotes, non-ASCII letters or even control characters.

#include <string>
#include <string_view>

namespace quovina::deploy {

// Backslash and double quote escaped; printable characters (non-ASCII letters included) kept;
// \a \b \f \n \r \t \v for those controls; \xHH for other controls and for bytes that are not
// valid UTF-8; \uHHHH or \UHHHHHHHH for other non-printable characters.
std::string pythonStringLiteral(std::string_view text);

}  // namespace quovina::deploy
