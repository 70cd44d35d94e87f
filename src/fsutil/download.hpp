#pragma once
// Downloads with progress: the body streamed to a file in 128 KiB chunks, the share received
// mapped onto a band of the overall progress bar, cancellation seen between chunks.

#include <string>

#include "common/error.hpp"

namespace quovina::fsutil {

// GET `url` with the product's User-Agent into `destination` (its folders created). Progress goes
// to setState between `lowerPercent` and `upperPercent` with "<label> : N %", then
// "<label> terminé.". On failure a partial file may remain: callers download into a staging
// folder or through downloadAtomic, never straight into place.
Result<void> downloadRepairFile(const std::string& url, const std::string& destination, int lowerPercent,
                                int upperPercent, const std::string& label);
// downloadRepairFile into "<destination>.download", then moved in place of the destination with
// the old file kept as "<destination>.previous" until the move succeeded.
Result<void> downloadAtomic(const std::string& url, const std::string& destination, int lowerPercent, int upperPercent,
                            const std::string& label);

}  // namespace quovina::fsutil
