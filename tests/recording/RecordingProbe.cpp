// Starts a test-mode recording, writes recording.json, prints the call folder and then dies by
// SIGKILL while both tracks are still being written.
#include "Recorder.h"

#include <QCoreApplication>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    zelmor::Recorder recorder;
    const QString folder = recorder.startNow();
    recorder.setStartKeys({QStringLiteral(u"Проба"), QStringLiteral("org.example/Call"), std::nullopt});
    recorder.writeMeta(QStringLiteral("recording.json"));
    std::printf("%s\n", folder.toUtf8().constData());
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(argc > 1 ? std::atoi(argv[1]) : 1500));
    ::kill(::getpid(), SIGKILL);
    return 0;
}
