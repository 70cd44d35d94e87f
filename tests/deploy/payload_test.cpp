#include <gtest/gtest.h>

#include "common/text.hpp"
#include "deploy/fakes.hpp"
#include "deploy/payload.hpp"
#include "fsutil/replace.hpp"

using namespace quovina;

TEST(Payload, ScriptsAreCarriedByteForByte) {
    for (const auto name : deploy::kEngineScripts) {
        auto source = platform::readFile(deploytest::sourceFile("payload/engine/" + std::string(name)));
        ASSERT_TRUE(source) << name;
        const auto carried = deploy::embeddedFile(name);
        ASSERT_FALSE(carried.empty()) << name;
        // Compared whole: a changed line end or a lost trailing blank would show here.
        EXPECT_TRUE(carried == *source) << name << " : " << carried.size() << " octets au lieu de " << source->size();
    }
    // The application refuses a job unless both worker scripts name the version.
    EXPECT_TRUE(text::contains(deploy::embeddedFile("worker.py"), "V2.13.4"));
    EXPECT_TRUE(text::contains(deploy::embeddedFile("worker_bootstrap.py"), "V2.13.4"));
    EXPECT_TRUE(deploy::embeddedFile("autre.py").empty());
}

TEST(Payload, ExecutablesAreRealOrMarkedPlaceholdersThatAnInstallRefuses) {
    for (const auto name : {deploy::kAppExe, deploy::kLauncherExe}) {
        const auto carried = deploy::embeddedFile(name);
        ASSERT_GE(carried.size(), 2u) << name;
        EXPECT_EQ(carried.substr(0, 2), "MZ") << name;
        if (deploy::payloadHasPlaceholders()) {
            EXPECT_TRUE(text::contains(carried, "QUOVINA PAYLOAD PLACEHOLDER")) << name;
            EXPECT_LT(carried.size(), 100000u) << name;
        } else {
            EXPECT_GE(carried.size(), 100000u) << name;
            EXPECT_FALSE(text::contains(carried, "QUOVINA PAYLOAD PLACEHOLDER")) << name;
        }
    }
}
