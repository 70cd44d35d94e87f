#include "common/clock.hpp"

#include <ctime>
#include <cstdio>

namespace quovina::clock {

std::tm localParts(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
#ifdef _WIN32
    localtime_s(&parts, &t);
#else
    localtime_r(&t, &parts);
#endif
    return parts;
}

std::string logStamp(std::chrono::system_clock::time_point when) {
    const std::tm p = localParts(when);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", p.tm_year + 1900, p.tm_mon + 1, p.tm_mday,
                  p.tm_hour, p.tm_min, p.tm_sec);
    return buffer;
}

std::string folderStamp(std::chrono::system_clock::time_point when) {
    const std::tm p = localParts(when);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d-%02d%02d%02d", p.tm_year + 1900, p.tm_mon + 1, p.tm_mday,
                  p.tm_hour, p.tm_min, p.tm_sec);
    return buffer;
}

}  // namespace quovina::clock
