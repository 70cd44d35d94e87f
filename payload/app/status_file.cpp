#include "status_file.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/fs.hpp"

namespace quovina::app {

std::optional<EngineStatus> parseStatus(std::string_view text) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto percent = json.find("percent");
    const auto message = json.find("message");
    if (percent == json.end() || !percent->is_number() || message == json.end() || !message->is_string())
        return std::nullopt;
    EngineStatus status;
    const double value = percent->get<double>();
    status.percent = std::isfinite(value) ? static_cast<int>(std::clamp(value, 0.0, 100.0)) : 0;
    status.message = message->get<std::string>();
    auto text_of = [&](const char* key, std::string& into) {
        const auto it = json.find(key);
        if (it == json.end() || it->is_null()) return true;
        if (!it->is_string()) return false;
        into = it->get<std::string>();
        return true;
    };
    if (!text_of("stage", status.stage) || !text_of("error", status.error) || !text_of("output", status.output))
        return std::nullopt;
    if (const auto it = json.find("done"); it != json.end()) {
        if (!it->is_boolean()) return std::nullopt;
        status.done = it->get<bool>();
    }
    if (const auto it = json.find("timestamp"); it != json.end() && it->is_number())
        status.timestamp = it->get<double>();
    return status;
}

std::optional<EngineStatus> StatusFile::poll() {
    auto content = platform::readFile(path_);
    if (!content || *content == lastContent_) return std::nullopt;
    auto status = parseStatus(*content);
    // Kept for the next comparison only once complete: a record caught half-written is read again.
    if (!status) return std::nullopt;
    lastContent_ = std::move(*content);
    const double since = std::chrono::duration<double>(since_.time_since_epoch()).count();
    if (status->timestamp != 0 && status->timestamp < since) return std::nullopt;
    return status;
}

}  // namespace quovina::app
