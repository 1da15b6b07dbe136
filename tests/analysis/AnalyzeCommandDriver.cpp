// Runs the analysis form of the debug command line as its own process, as main does.
#include "AnalyzeCommand.h"

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
    return zelmor::runAnalyzeCommand(args);
}
