#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace zelmor {

// The watch on the files a call's page shows, while it is on screen: another writer's change is
// told once its burst of writes has settled. Main thread.
class CallFilesWatch : public QObject {
    Q_OBJECT
public:
    explicit CallFilesWatch(QObject* parent = nullptr);

    // Watches the folder and those of the files that are there; called again after a change, since
    // a file replaced by a rename is a new file to the watch.
    void watch(const QString& folder);
    void stop();

    // Size and times of the files, to tell another writer's change. Any thread.
    static QStringList signature(const QString& folder);

Q_SIGNALS:
    void changed();

private:
    QFileSystemWatcher watcher_;
    QTimer settle_;
};

}  // namespace zelmor
