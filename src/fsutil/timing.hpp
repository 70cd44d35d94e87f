#pragma once
// The waits of the file and process primitives. The product always runs with these values; tests
// shorten them so that a retry loop or a progress tick does not cost seconds per case.

#include <chrono>
#include <functional>

namespace quovina::fsutil {

struct Timing {
    std::chrono::milliseconds retryWait{200};                 // after each failed rename or write
    std::chrono::milliseconds childTick{2000};                // progress and cancellation tick of a child
    std::chrono::milliseconds downloadLimit{20 * 60 * 1000};  // whole request, body included
    // Makes the wait after a failed rename or write; empty: the process sleeps. Tests count the
    // attempts of a retry loop here.
    std::function<void(std::chrono::milliseconds)> retryPause;
};

// Read at each use; tests change it between cases (never while an operation runs).
Timing& timing();

}  // namespace quovina::fsutil
