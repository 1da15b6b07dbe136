#include "DesktopLocks.h"
#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The page copies to the clipboard and opens file dialogs: these tests need a widget application
// on the test display. One recordings root for the whole program.
int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("ZELMOR_HOME", home.filePath(QStringLiteral("Zelmor")).toUtf8());
    // Listing the tests happens at build time, without a display.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    zelmor::test::DesktopLocks::install(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
