#include "job_queue.hpp"

#include "fsutil/path.hpp"

namespace quovina::app {

void JobQueue::add(JobOptions options) { items_.push_back(QueueItem{std::move(options)}); }

bool JobQueue::remove(size_t index) {
    if (index >= items_.size() || items_[index].state == ItemState::Running) return false;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

std::optional<size_t> JobQueue::startNext() {
    if (!active_ || running()) return std::nullopt;
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].state != ItemState::Waiting) continue;
        items_[i].state = ItemState::Running;
        items_[i].percent = 0;
        return i;
    }
    active_ = false;
    return std::nullopt;
}

std::optional<size_t> JobQueue::running() const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].state == ItemState::Running) return i;
    return std::nullopt;
}

QueueItem* JobQueue::runningItem() {
    const auto index = running();
    return index ? &items_[*index] : nullptr;
}

void JobQueue::setRunningPercent(int percent) {
    if (QueueItem* item = runningItem()) item->percent = percent;
}

void JobQueue::finishDone(const std::string& resultFile) {
    if (QueueItem* item = runningItem()) {
        item->state = ItemState::Done;
        item->percent = 100;
        item->detail = resultFile;
    }
}

void JobQueue::finishFailed(const std::string& cause) {
    if (QueueItem* item = runningItem()) {
        item->state = ItemState::Failed;
        item->detail = cause;
    }
}

void JobQueue::finishStopped() {
    if (QueueItem* item = runningItem()) item->state = ItemState::Stopped;
    active_ = false;
}

void JobQueue::finishUnstarted(const std::string& cause) {
    finishFailed(cause);
    active_ = false;
}

bool JobQueue::hasWaiting() const {
    for (const auto& item : items_)
        if (item.state == ItemState::Waiting) return true;
    return false;
}

std::vector<JobOptions> JobQueue::unfinished() const {
    std::vector<JobOptions> kept;
    for (const auto& item : items_)
        if (item.state == ItemState::Waiting || item.state == ItemState::Running) kept.push_back(item.options);
    return kept;
}

std::string stateText(const QueueItem& item) {
    switch (item.state) {
        case ItemState::Waiting:
            return "En attente";
        case ItemState::Running:
            return "En cours (" + std::to_string(item.percent) + " %)";
        case ItemState::Done:
            return "Terminé";
        case ItemState::Failed:
            return "Échoué";
        case ItemState::Stopped:
            return "Arrêté";
    }
    return {};
}

std::string sourceText(const JobOptions& options) {
    if (isUrlSource(options.source)) return options.source;
    return path::baseName(options.source);
}

}  // namespace quovina::app
