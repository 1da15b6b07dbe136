// Another X client that holds Ctrl+Alt+Super+R until it is killed.
#include "HotKeys.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    zelmor::x11::HotKeys keys;
    if (!keys.available() || keys.grab(1, 0x72) != 0) return 1;
    std::puts("held");
    std::fflush(stdout);
    return app.exec();
}
