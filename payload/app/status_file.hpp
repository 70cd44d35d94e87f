#pragma once
// The engine's progress record, program\status.json: one JSON object that the engine replaces
// whole (a temporary file renamed over it) whenever its progress changes, also in stages that
// write nothing else for minutes (a long transcription, a download).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quovina::app {

struct EngineStatus {
    int percent = 0;  // of the whole job, 0 to 100
    std::string message;
    std::string stage;  // empty when the record names none
    bool done = false;
    std::string error;
    std::string output;
    double timestamp = 0;  // seconds since 1970, 0 when absent
};

// nullopt for anything but a complete record: empty, cut short, not JSON, or a field of the
// wrong type. A percent out of range is brought back into 0 to 100.
std::optional<EngineStatus> parseStatus(std::string_view text);

// Reads the record on each poll. A record is given once, when its content changes; one written
// before `since` (left by an earlier job) is never given. A file that is missing, being replaced
// or unreadable gives nothing: the next poll tries again.
class StatusFile {
public:
    StatusFile(std::string path, std::chrono::system_clock::time_point since) : path_(std::move(path)), since_(since) {}
    std::optional<EngineStatus> poll();

private:
    std::string path_;
    std::chrono::system_clock::time_point since_;
    std::string lastContent_;
};

}  // namespace quovina::app
