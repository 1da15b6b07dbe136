#include "Recorder.h"

#include "Paths.h"

namespace zelmor {

QString Recorder::recordingsRoot() {
    if (qEnvironmentVariableIsSet("ZELMOR_HOME")) return qEnvironmentVariable("ZELMOR_HOME");
    return paths::documentsDir() + QStringLiteral("/Zelmor");
}

}  // namespace zelmor
