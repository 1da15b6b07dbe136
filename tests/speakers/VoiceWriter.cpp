// A writer of a voice library from a process of its own, for the tests of two writers who meet.
//   voice_writer ROOT PREFIX COUNT  stores COUNT voices named PREFIX and a number, once a line on
//                                   standard input says go;
//   voice_writer ROOT --hold        takes the library's lock, says "held", and keeps it until a
//                                   line comes (or standard input ends, or two minutes pass, so
//                                   that a test whose program froze on the lock still ends).
#include "SpeakersKit.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <poll.h>
#include <string>

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[2]) == "--hold") {
        const zelmor::VoiceLibraryFile library = zelmor::VoiceLibraryFile::inRoot(QString::fromLocal8Bit(argv[1]));
        library.whileLocked([] {
            std::cout << "held" << std::endl;
            pollfd in{0, POLLIN, 0};
            ::poll(&in, 1, 120000);
        });
        return 0;
    }
    if (argc != 4) return 2;
    const zelmor::VoiceLibraryFile library = zelmor::VoiceLibraryFile::inRoot(QString::fromLocal8Bit(argv[1]));
    const QString prefix = QString::fromLocal8Bit(argv[2]);
    const int count = std::atoi(argv[3]);
    std::cout << "ready" << std::endl;
    std::string go;
    if (!std::getline(std::cin, go)) return 3;
    try {
        for (int i = 0; i < count; ++i)
            zelmor::SpeakersKit::storeVoice({1, 0, 0, float(i)}, prefix + QString::number(i), library, 2);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    return 0;
}
