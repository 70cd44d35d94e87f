#include <gtest/gtest.h>

#include "fsutil/path.hpp"
#include "install_layout.hpp"
#include "platform/fs.hpp"
#include "testutil/tempdir.hpp"

using namespace quovina;
using namespace quovina::app;

namespace {

// A complete installation as the installer leaves it, then one change.
struct Case {
    const char* what;
    const char* removed;  // relative file removed, or nullptr
    const char* version;  // content of program/version.txt, or nullptr for none
    const char* bootstrap;
    const char* worker;
    std::optional<std::string> refusal;
};

}  // namespace

TEST(InstallRefusal, EachBrokenPieceGivesItsMessage) {
    const std::string header = "# Quovina V2.13.4 - journal du moteur\n";
    const Case cases[] = {
        {"complète", nullptr, "2.13.4\r\n", "LOG = 'V2.13.4'", "x = 'V2.13.4'", std::nullopt},
        {"version entourée de blancs", nullptr, "  2.13.4 \n", "V2.13.4", "V2.13.4", std::nullopt},
        {"sans python", "engine/runtime/python.exe", "2.13.4\r\n", "V2.13.4", "V2.13.4", kIncompleteInstall},
        {"sans bootstrap", "program/app/worker_bootstrap.py", "2.13.4\r\n", "V2.13.4", "V2.13.4", kIncompleteInstall},
        {"sans worker", "program/app/worker.py", "2.13.4\r\n", "V2.13.4", "V2.13.4", kIncompleteInstall},
        {"sans version.txt", "program/version.txt", "2.13.4\r\n", "V2.13.4", "V2.13.4", kEngineMismatch},
        {"autre version", nullptr, "2.13.3\r\n", "V2.13.4", "V2.13.4", kEngineMismatch},
        {"version suivie de texte", nullptr, "2.13.4 beta", "V2.13.4", "V2.13.4", kEngineMismatch},
        {"ancien bootstrap", nullptr, "2.13.4", "V2.13.3", "V2.13.4", kOldEngine},
        {"ancien worker", nullptr, "2.13.4", "V2.13.4", "v2.13.4", kOldEngine},
    };
    for (const auto& c : cases) {
        testutil::TempDir dir;
        dir.write(path::fromWindowsRelative("engine\\runtime\\python.exe"), "MZ");
        dir.write(path::fromWindowsRelative("program\\app\\worker_bootstrap.py"), c.bootstrap);
        dir.write(path::fromWindowsRelative("program\\app\\worker.py"), c.worker);
        dir.write(path::fromWindowsRelative("program\\version.txt"), c.version);
        if (c.removed) {
            ASSERT_TRUE(platform::removeOne(dir.join(c.removed)));
        }
        EXPECT_EQ(installRefusal(layoutFor(dir.path())), c.refusal) << c.what;
    }
    // A folder where python.exe should be is no interpreter.
    testutil::TempDir dir;
    ASSERT_TRUE(platform::createDirectories(dir.join("engine/runtime/python.exe")));
    dir.write("program/app/worker_bootstrap.py", "V2.13.4");
    dir.write("program/app/worker.py", "V2.13.4");
    dir.write("program/version.txt", "2.13.4");
    EXPECT_EQ(installRefusal(layoutFor(dir.path())), kIncompleteInstall);
}
