/*
 * Builds folder paths from environment variables, Qt's standard locations and the program's own
 * place. Nothing is kept between calls, so a changed variable counts from the next call on.
 */
#include "Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace zelmor::paths {

bool isDebug() { return qgetenv("ZELMOR_DEBUG") == "1"; }

QString supportDir() {
    const QString env = qEnvironmentVariable("ZELMOR_SUPPORT");
    if (!env.isEmpty()) return env;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString modelsDir() { return supportDir() + QStringLiteral("/Zelmor/Models"); }

QString cachesDir() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QLatin1Char('/') +
           QLatin1String(appId);
}

QString documentsDir() {
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return docs.isEmpty() ? QDir::homePath() + QStringLiteral("/Documents") : docs;
}

QString tempDir() { return QDir::tempPath(); }

QString resourcesDir() {
    // The ".." is resolved in the text alone: a program in /usr/bin gives /usr/share/zelmor.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/zelmor"));
}

QString recordingsRoot() {
    // Set but empty counts as set and gives an empty path, unlike ZELMOR_SUPPORT, which is then
    // passed over.
    if (qEnvironmentVariableIsSet("ZELMOR_HOME")) return qEnvironmentVariable("ZELMOR_HOME");
    return documentsDir() + QStringLiteral("/Zelmor");
}

}  // namespace zelmor::paths
