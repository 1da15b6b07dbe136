// Process entry. With ZELMOR_DEBUG=1 and at least three arguments of which the first begins with
// "--", one job runs on a call folder without any interface and the process exits with its
// status; anything else is the normal start.
#include "AnalyzeCommand.h"
#include "TranscribeCommand.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstring>

namespace {

bool debugMode(int argc, char** argv) {
    const char* debug = std::getenv("ZELMOR_DEBUG");
    return debug && std::strcmp(debug, "1") == 0 && argc > 3 && std::strncmp(argv[1], "--", 2) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (debugMode(argc, argv)) {
        QCoreApplication app(argc, argv);
        const QStringList args = app.arguments();
        if (args.at(1) == QLatin1String("--transcribe")) return zelmor::runTranscribeCommand(args.mid(1));
        return zelmor::runAnalyzeCommand(args);
    }
    // The tray application is not part of this build yet: the normal start has nothing to show.
    return 0;
}
