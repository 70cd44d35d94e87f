#pragma once
// The one record shared by the window thread and the install task, and the operations through
// which the task reports progress and notices cancellation.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace quovina {

// A 32-bit atomic flag whose every store is a sequentially consistent exchange.
class AtomicFlag {
public:
    bool load() const noexcept { return value_.load(std::memory_order_seq_cst) != 0; }
    void store(bool v) noexcept { value_.exchange(v ? 1 : 0, std::memory_order_seq_cst); }
    operator bool() const noexcept { return load(); }

private:
    std::atomic<int32_t> value_{0};
};

struct InstallState {
    AtomicFlag running;
    AtomicFlag cancelRequested;
    AtomicFlag finished;
    AtomicFlag succeeded;

    // Guards targetPercent, statusSentence and the task's write of resultMessage.
    std::mutex lock;
    int64_t targetPercent = 0;
    std::string statusSentence = "Prêt.";
    std::string resultMessage;

    // Window thread only.
    std::string installFolder;
    std::string executedMode;
};

// Lives from program start to exit; reset field by field when a run starts.
extern InstallState installState;

// Raises the target percentage (never lowers it) and replaces the status sentence.
void setState(int64_t percent, std::string sentence);

// Drivers (quovina-run) may watch every call; the window polls instead. Called after the lock is
// released, on the caller's thread.
using StateListener = void (*)(int64_t targetPercent, const std::string& sentence);
void setStateListener(StateListener listener);

// Snapshot of the locked fields, read under the lock in one go.
struct StateSnapshot {
    int64_t targetPercent;
    std::string statusSentence;
    bool finished;
    bool succeeded;
};
StateSnapshot snapshotState();

// The cancellation test: the error "installation annulée" once the user asked to stop. `kind`
// and `subject` name the point for the native tests' cancellation hook (platform/crashpoint.hpp):
// what is being done ("bloc de téléchargement", "entrée ZIP"...) and on what.
Result<void> checkCancelled(std::string_view kind = "test", std::string_view subject = {});

// Resets the record for a new run (the window's startInstall).
void resetStateForRun(std::string installFolder, std::string executedMode);

}  // namespace quovina
