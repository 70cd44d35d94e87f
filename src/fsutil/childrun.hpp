#pragma once
// Child programs of the install: a long job logged into the install log with a moving progress
// bar and cancellation, a "does this tool start" probe, and a tool's version line in the log.

#include <string>
#include <vector>

#include "common/error.hpp"

namespace quovina::fsutil {

// Runs `program` with `args` in `workDir`, both output streams appended to `logPath` after a
// stamped header line. Every 2 seconds the target percent rises by one (from startPercent, up to
// boundPercent) with a status sentence chosen from the arguments, and a cancellation request
// kills the child and waits for its end before "installation annulée" is returned.
Result<void> runLoggedProgress(const std::string& workDir, const std::string& logPath, int startPercent,
                               int boundPercent, const std::string& program, const std::vector<std::string>& args);
// The program exists, starts and exits with code 0 (output discarded).
bool commandWorks(const std::string& program, const std::vector<std::string>& args);
// One install-log line "<program file name> : <first 2,000 bytes of the trimmed output>
// (erreur=<error or <nil>>)".
void logCommandVersion(const std::string& logPath, const std::string& program, const std::vector<std::string>& args);

}  // namespace quovina::fsutil
