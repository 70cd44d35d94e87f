#pragma once
// Windows runs any file with an executable's content; the native build used by the tests needs the
// execute bits as well, which copies and downloads (mode 0666) do not carry.

#include <string>

#include "common/error.hpp"

namespace quovina::provision {

// Windows: nothing. Elsewhere: adds the execute bits to the file's mode.
Result<void> makeRunnable(const std::string& path);

}  // namespace quovina::provision
