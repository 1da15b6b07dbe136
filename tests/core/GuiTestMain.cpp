#include "DesktopLocks.h"
#include <QApplication>
#include <gtest/gtest.h>

// Tests of windows and the tray run with a widget application; listing them needs no display.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    zelmor::test::DesktopLocks::install(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
