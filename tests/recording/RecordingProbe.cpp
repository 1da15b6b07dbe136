// Starts a recording (from the test source in debug mode, else from the sound server's devices),
// writes recording.json and prints the call folder. With --die-after SECONDS it then dies by
// SIGKILL once both tracks hold that much on the disk, while both are still being written; with
// --stop-after SECONDS it stops the recording that long after its start, as the program does,
// prints "stopped" and exits; without either, it records until it is killed.
#include "Recorder.h"

#include <QCoreApplication>
#include <QFile>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sndfile.h>
#include <thread>
#include <unistd.h>

namespace {

// Frames of a track file being written; 0 while it cannot be read yet.
long long framesOf(const QString& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file) return 0;
    sf_close(file);
    return info.frames;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    zelmor::Recorder recorder;
    const QString folder = recorder.startNow();
    recorder.setStartKeys({QStringLiteral(u"Проба"), QStringLiteral("org.example/Call"), std::nullopt});
    recorder.writeMeta(QStringLiteral("recording.json"));
    std::printf("%s\n", folder.toUtf8().constData());
    std::fflush(stdout);
    if (argc == 3 && std::strcmp(argv[1], "--stop-after") == 0) {
        // Measured on the host clock, as the recording is: a process stopped meanwhile (SIGSTOP)
        // has its stall inside the call.
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::atof(argv[2]));
        while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        recorder.stopNow();
        std::printf("stopped\n");
        std::fflush(stdout);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--die-after") == 0) {
        const long long frames = (long long)(std::atof(argv[2]) * 48000);
        // A hang guard: a recording that never grows ends the probe all the same.
        const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while ((framesOf(folder + QStringLiteral("/me.caf")) < frames || framesOf(folder + QStringLiteral("/them.caf")) < frames) &&
               std::chrono::steady_clock::now() < guard)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else {
        ::pause();
    }
    ::kill(::getpid(), SIGKILL);
    return 0;
}
