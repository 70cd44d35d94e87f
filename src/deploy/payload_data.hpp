#pragma once
// The table the build generates from the carried files (cmake/payload.cmake). Read it through
// payload.hpp.

namespace quovina::deploy::detail {

struct PayloadBlock {
    const char* name;
    const char* begin;
    const char* end;
};

extern const PayloadBlock payloadBlocks[];
extern const int payloadBlockCount;
// The build carried placeholders for executables it could not find.
extern const bool payloadHasPlaceholderBlocks;

}  // namespace quovina::deploy::detail
