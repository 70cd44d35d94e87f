#include "run/options.hpp"

namespace quovina {

int applyRunOption(const std::string& option, const char* value) {
    (void)option;
    (void)value;
    return -1;
}

std::string runOptionsUsage() { return ""; }

}  // namespace quovina
