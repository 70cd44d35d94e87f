#pragma once
// Settings of a run that drivers and tests may change: the download hosts and similar. The
// shipped installer always runs with the defaults.

#include <string>

namespace quovina {

// Applies a driver option such as "--mirror <address>". Returns how many extra arguments it
// consumed (0 or 1), or -1 for an unknown option or a missing value.
int applyRunOption(const std::string& option, const char* value);
// The options' part of the driver's usage line.
std::string runOptionsUsage();

}  // namespace quovina
