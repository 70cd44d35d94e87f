#pragma once
// The local test mirror (tests/e2e/mirror.py) for the download tests: the one named by
// QUOVINA_TEST_MIRROR_HTTP / _HTTPS / _LOG when a runner started it (tests/e2e/run, also under
// Wine), otherwise started here natively with Python. Under Wine without a runner the download
// tests are skipped.

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "fsutil/path.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace quovina::testutil {

class TestMirror {
public:
    TestMirror() {
        if (auto http = platform::getEnv("QUOVINA_TEST_MIRROR_HTTP"); http && !http->empty()) {
            http_ = *http;
            https_ = platform::getEnv("QUOVINA_TEST_MIRROR_HTTPS").value_or("");
            log_ = platform::getEnv("QUOVINA_TEST_MIRROR_LOG").value_or("");
            return;
        }
#ifndef _WIN32
        auto dir = platform::makeTempDirectory(platform::tempDirectory(), "quovina-mirror-");
        if (!dir) return;
        dir_ = *dir;
        log_ = dir_ + "/requests.log";
        const std::string ports = dir_ + "/ports.json";
        auto child = platform::Child::start(
            {"/usr/bin/python3", {QUOVINA_E2E_DIR "/mirror.py", "--root", dir_, "--port-file", ports, "--log", log_}});
        if (!child) return;
        server_ = std::move(*child);
        for (int i = 0; i < 200; ++i) {
            if (auto text = platform::readFile(ports)) {
                std::smatch m;
                if (std::regex_search(*text, m, std::regex(R"re("http": (\d+))re")))
                    http_ = "http://127.0.0.1:" + m[1].str();
                if (std::regex_search(*text, m, std::regex(R"re("https": (\d+))re")))
                    https_ = "https://localhost:" + m[1].str();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
#endif
    }
    ~TestMirror() {
        if (server_) {
            server_->kill();
            (void)server_->wait();
        }
        if (!dir_.empty()) (void)platform::removeAll(dir_);
    }
    TestMirror(const TestMirror&) = delete;
    TestMirror& operator=(const TestMirror&) = delete;

    const std::string& http() const { return http_; }    // "" when no mirror runs
    const std::string& https() const { return https_; }  // "" without the test certificate
    // One JSON line per request received: path and User-Agent.
    std::string requestLog() const { return log_.empty() ? "" : platform::readFile(log_).value_or(""); }

private:
    std::string http_, https_, log_, dir_;
    std::optional<platform::Child> server_;
};

// The bytes of the mirror's "/_gen/N": byte i is i % 251.
inline std::string generatedBytes(size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i % 251);
    return out;
}

}  // namespace quovina::testutil
