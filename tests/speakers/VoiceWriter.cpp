// Stores voices in a voice library from a process of its own, for the test of two writers who
// meet: voice_writer ROOT PREFIX COUNT stores COUNT voices named PREFIX and a number, once a line
// on standard input says go.
#include "SpeakersKit.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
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
