#pragma once
// The queue of jobs: each source with the options chosen when it was added, run one after another.
// A failure does not stop the next; a stop by the user ends the running job and leaves the rest
// waiting until the queue is started again. Kept in settings.json beside the options.

#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "job_options.hpp"

namespace quovina::app {

enum class ItemState { Waiting, Running, Done, Failed, Stopped };

struct QueueItem {
    JobOptions options;  // the source included
    ItemState state = ItemState::Waiting;
    int percent = 0;     // while running
    std::string detail;  // the result file once done, the engine's sentence once failed
};

class JobQueue {
public:
    void add(JobOptions options);
    // Anything but the running item; false when there is nothing to remove at `index`.
    bool remove(size_t index);

    // Asked by the user: the queue goes on from one job to the next until it is empty or stopped.
    void start() { active_ = true; }
    // The running job goes on, but no other starts after it.
    void hold() { active_ = false; }
    bool active() const { return active_; }
    // The next item to run, now marked running; nothing when the queue is stopped, already runs a job,
    // or has nothing left waiting (it then stops).
    std::optional<size_t> startNext();
    std::optional<size_t> running() const;
    void setRunningPercent(int percent);
    // The running item's end.
    void finishDone(const std::string& resultFile);
    void finishFailed(const std::string& cause);
    // Ended by the user: the queue stops there, the rest stays waiting.
    void finishStopped();
    // The job could not even start: failed, and the queue stops (the next would not start either).
    void finishUnstarted(const std::string& cause);

    bool hasWaiting() const;
    const std::vector<QueueItem>& items() const { return items_; }
    // What a new session must find again: the waiting items and the one running now, in order.
    std::vector<JobOptions> unfinished() const;

private:
    QueueItem* runningItem();
    std::vector<QueueItem> items_;
    bool active_ = false;
};

// "En attente", "En cours (42 %)", "Terminé", "Échoué", "Arrêté".
std::string stateText(const QueueItem& item);
// The source as the list shows it: an address whole, a file by its name.
std::string sourceText(const JobOptions& options);

}  // namespace quovina::app
