#pragma once
// The engine's work space, program\work: one folder per job, named by the job's local start time
// (20250307_140509), kept after the job with the source, its WAV files and the voices (several GB for
// a long video). Sized and freed here, never following a link or junction out of it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovina::app {

// A moment as local calendar seconds (days since 1970-01-01 of the local calendar times 86400, plus
// the time of day): what a job folder's name says, comparable with a job's start.
using LocalStamp = int64_t;

// The stamp of a job folder's name, or nullopt for any other name.
std::optional<LocalStamp> jobFolderStamp(std::string_view name);
LocalStamp localStampOf(std::chrono::system_clock::time_point when);

// A job folder may have been named up to this long before the application noted the job's start
// (the engine names it when it starts; clocks are read in two processes).
inline constexpr int64_t kRunningJobMargin = 10;

struct JobFolder {
    std::string name;
    uint64_t bytes = 0;
    bool deletable = false;  // finished: older than the running job, if any
};

struct WorkSpace {
    uint64_t totalBytes = 0;      // everything under program\work
    std::vector<JobFolder> jobs;  // by name, so oldest first
    uint64_t deletableBytes() const;
    size_t deletableCount() const;
};

// The bytes of the files under `path`, links and junctions counted as nothing and never entered.
// Unreadable parts count as nothing too: the figure is what can be seen.
uint64_t treeBytes(const std::string& path);

// `runningSince`: the start of the job that runs now; its folder and any later one are kept, and
// so is everything not named like a job folder. A missing work folder is an empty work space.
WorkSpace scanWorkSpace(const std::string& workDir, std::optional<LocalStamp> runningSince);

struct FreedSpace {
    uint64_t freedBytes = 0;
    size_t removedFolders = 0;
    // The folders not (or not wholly) removed, each with the cause (a file held open by a player).
    std::vector<std::pair<std::string, std::string>> failures;
};

// Removes the deletable folders of `scanned`; a folder that cannot be wholly removed keeps what
// could not be deleted and the rest goes on.
FreedSpace freeWorkSpace(const std::string& workDir, const WorkSpace& scanned);

// "3,2 Go", "850 Mo", "12 ko", "512 octets": binary multiples, one decimal under 10.
std::string formatSize(uint64_t bytes);

// The French sentences of the confirmation and of the outcome.
std::string freeQuestion(const WorkSpace& scanned);
std::string freeOutcome(const FreedSpace& freed);

}  // namespace quovina::app
