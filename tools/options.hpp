#pragma once
// Settings of a run that drivers and tests may change: the download hosts and similar. The
// shipped installer always runs with the defaults.

#include <cstdint>
#include <string>

namespace quovina {

// Applies a driver option such as "--mirror <address>". Returns how many extra arguments it
// consumed (0 or 1), or -1 for an unknown option or a missing value.
int applyRunOption(const std::string& option, const char* value);
// The options' part of the driver's usage line.
std::string runOptionsUsage();
// Drivers pass every state change here (on the install task, as it happens), so that an option can
// act at an exact point of the run, e.g. "--cancel-at <sentence start>" presses Cancel there.
void observeRunState(int64_t targetPercent, const std::string& sentence);

}  // namespace quovina
