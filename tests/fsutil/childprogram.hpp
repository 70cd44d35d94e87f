#pragma once
// The path of the test child program built beside the test binary (see testchild.cpp).

#include <string>

#include "fsutil/path.hpp"
#include "platform/env.hpp"

namespace quovina::testutil {

inline std::string testChildProgram() {
#ifdef _WIN32
    const char* name = "quovina_testchild.exe";
#else
    const char* name = "quovina_testchild";
#endif
    return path::join(path::dirName(platform::executablePath()), name);
}

}  // namespace quovina::testutil
