// main() of the window tests: one QApplication for the whole program (offscreen when
// no platform is set), then the GoogleTest run.
#include <QApplication>
#include <cstdlib>

#include <gtest/gtest.h>

#include "common/ui/ProgressRun.h"

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    InstallLinkIdleHook();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
