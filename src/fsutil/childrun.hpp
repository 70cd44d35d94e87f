#pragma once
// Child programs of the install: a long job logged into the install log with a moving progress
// bar and cancellation, a "does this tool start" probe, and a tool's version line in the log.

#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace quovina::fsutil {

// What tells the runtime's Python, and the Python programs that it starts, to write their
// standard streams in UTF-8, the encoding of the install log: PYTHONUTF8=1, which is read before
// the embeddable runtime's ._pth file shuts the environment out. Without it Python writes the
// ANSI code page into a file or a pipe, and a French message or a user's folder name with an
// accent comes out garbled.
std::vector<std::pair<std::string, std::string>> pythonUtf8Environment();

// Runs `program` with `args` in `workDir`, both output streams appended to `logPath` after a
// stamped header line. Every 2 seconds the target percent rises by one (from startPercent, up to
// boundPercent) with a status sentence chosen from the arguments, and a cancellation request
// kills the child and waits for its end before "installation annulée" is returned. Every such
// job is the runtime's Python (pip, a script, a check): it is told to write UTF-8
// (pythonUtf8Environment), so that its bytes land in the log as they are.
Result<void> runLoggedProgress(const std::string& workDir, const std::string& logPath, int startPercent,
                               int boundPercent, const std::string& program, const std::vector<std::string>& args);
// The program exists, starts and exits with code 0 (output discarded).
bool commandWorks(const std::string& program, const std::vector<std::string>& args);
// One install-log line "<program file name> : <first 2,000 bytes of the trimmed output>
// (erreur=<error or <nil>>)".
void logCommandVersion(const std::string& logPath, const std::string& program, const std::vector<std::string>& args);

}  // namespace quovina::fsutil
