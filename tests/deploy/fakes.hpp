#pragma once
// Small fixtures of the deployment tests: fake programs (natively, shell scripts standing for
// python.exe and reg.exe), executables that pass the plausibility check, and a run state reset.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fsutil/path.hpp"
#include "fsutil/timing.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "runstate/state.hpp"
#include "testutil/tempdir.hpp"

namespace quovina::deploytest {

// "MZ" then `size - 2` bytes of `fill`: what validatePE accepts from 100,000 bytes on.
inline std::string peBlob(size_t size, char fill) {
    std::string bytes(size, fill);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    return bytes;
}

#ifndef _WIN32
// An executable shell script at `relative` below `dir`.
inline std::string shellProgram(const testutil::TempDir& dir, std::string_view relative, std::string_view body) {
    const std::string file = dir.write(relative, "#!/bin/sh\n" + std::string(body));
    (void)std::system(("chmod +x '" + file + "'").c_str());
    return file;
}

// The folder of the native stand-ins for Windows tools (reg.exe).
inline std::string standInsFolder() { return std::string(QUOVINA_SOURCE_DIR) + "/tests/deploy/stand-ins"; }
#endif

// A source file of the repository (under Wine the Linux root is drive Z:).
inline std::string sourceFile(std::string_view relative) {
#ifdef _WIN32
    return "Z:" + path::win::clean(std::string(QUOVINA_SOURCE_DIR) + "/" + std::string(relative));
#else
    return std::string(QUOVINA_SOURCE_DIR) + "/" + std::string(relative);
#endif
}

// Short retry waits and a clean run state for each test.
class DeployTest : public ::testing::Test {
protected:
    void SetUp() override {
        using namespace std::chrono_literals;
        fsutil::timing().retryWait = 5ms;
        fsutil::timing().childTick = 100ms;
        resetStateForRun("", "");
    }
    void TearDown() override {
        fsutil::timing() = fsutil::Timing{};
        installState.cancelRequested.store(false);
        installState.running.store(false);
    }
};

}  // namespace quovina::deploytest
