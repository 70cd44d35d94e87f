#include <gtest/gtest.h>

#include "platform/instance.hpp"

using namespace quovina;

// Held by one owner at a time, and free again once that owner is gone.
TEST(InstanceLock, OneHolderAtATime) {
    const std::string name = "QuovinaTestLock-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
    {
        auto first = platform::InstanceLock::acquire(name);
        ASSERT_TRUE(first);
        EXPECT_FALSE(platform::InstanceLock::acquire(name));
        // Moving the lock keeps it held.
        auto moved = std::move(*first);
        first.reset();
        EXPECT_FALSE(platform::InstanceLock::acquire(name));
    }
    EXPECT_TRUE(platform::InstanceLock::acquire(name));
    EXPECT_TRUE(platform::InstanceLock::acquire(name + "-autre"));
}
