#include "CallFilesWatch.h"

#include "CallFolder.h"
#include "NameHints.h"
#include "SpeakersKit.h"
#include "TranscriptFile.h"

#include <QDateTime>
#include <QFileInfo>

namespace zelmor {

namespace {

// The files the page shows: a change of any means another writer moved the call on.
const QStringList shownFiles{QLatin1String(TranscriptFile::fileName), QLatin1String(SpeakersKit::callFileName),
                             QLatin1String(NameHints::fileName), QLatin1String(CallFolder::metaName)};

}  // namespace

CallFilesWatch::CallFilesWatch(QObject* parent) : QObject(parent) {
    // A writer replaces a file by renaming another onto it, which only the folder's watch sees;
    // a burst of writes is told once it has settled.
    settle_.setSingleShot(true);
    settle_.setInterval(250);
    connect(&settle_, &QTimer::timeout, this, &CallFilesWatch::changed);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, &settle_, qOverload<>(&QTimer::start));
    connect(&watcher_, &QFileSystemWatcher::fileChanged, &settle_, qOverload<>(&QTimer::start));
}

void CallFilesWatch::watch(const QString& folder) {
    if (!watcher_.directories().contains(folder)) watcher_.addPath(folder);
    for (const QString& name : shownFiles) {
        const QString path = folder + QLatin1Char('/') + name;
        if (!watcher_.files().contains(path) && QFileInfo::exists(path)) watcher_.addPath(path);
    }
}

void CallFilesWatch::stop() {
    settle_.stop();
    if (!watcher_.files().isEmpty()) watcher_.removePaths(watcher_.files());
    if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
}

QStringList CallFilesWatch::signature(const QString& folder) {
    QStringList out;
    for (const QString& name : shownFiles) {
        const QFileInfo file(folder + QLatin1Char('/') + name);
        out.append(file.exists() ? QString::number(file.size()) + QLatin1Char(' ') +
                                       QString::number(file.lastModified().toMSecsSinceEpoch()) + QLatin1Char(' ') +
                                       QString::number(file.fileTime(QFileDevice::FileMetadataChangeTime).toMSecsSinceEpoch())
                                 : QString());
    }
    return out;
}

}  // namespace zelmor
