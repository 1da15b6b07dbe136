#pragma once

#include "CallLibrary.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace zelmor {

// A call page's one-step undo and the edits that make it. Edits, undos and the page's own writes
// run on the library's edit thread: an edit between two snapshots of the files it may change (the
// first written back when it fails), so that its undo writes the first back only while no other
// writer has changed those files since. Main thread.
class CallUndo : public QObject {
    Q_OBJECT
public:
    struct Entry {
        QString text;
        CallLibrary::Snapshot before;  // taken just before the edit
        CallLibrary::Snapshot after;   // taken just after it
    };
    enum class Undone { restored, movedOn };

    explicit CallUndo(QString folder, QObject* parent = nullptr);

    const std::optional<Entry>& entry() const { return entry_; }
    QString text() const { return entry_ ? entry_->text : QString(); }
    // An edit, an undo or a write is under way.
    bool busy() const { return busy_ > 0; }
    // An edit or an undo is under way (a write may be, too).
    bool editing() const { return editing_ > 0; }
    // Neither that nor a look at whether the entry's files moved on.
    bool idle() const { return busy_ == 0 && checks_ == 0; }

    // Runs `operation` on the call folder, which must still be there; once it has succeeded it is
    // the entry. Throws its failure once the files are as they were before it.
    QCoro::Task<void> edit(QString text, std::function<void()> operation);
    // Writes the entry's first snapshot back, unless a file holds neither what the edit left (with
    // the page's own later writes) nor what it had before: then `movedOn`, and nothing is written.
    // Either way the entry ends; a restore that fails throws and leaves it for another try.
    QCoro::Task<Undone> undo();
    // A write of the page's own, not undoable: the entry neither counts it as another writer's nor
    // takes it back. Throws its failure.
    QCoro::Task<void> write(std::function<void()> write);
    // Ends the entry once a file of it has moved on (a job rewrote it).
    void dropIfMovedOn();
    // Ends the entry; an edit under way ends without making one.
    void clear();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> checkMovedOn();
    void setEntry(std::optional<Entry> entry);

    QString folder_;
    std::optional<Entry> entry_;
    unsigned entries_ = 0;  // entries set or ended: a job about the entry applies to the one it began with
    unsigned clears_ = 0;   // clear() calls: an edit that began before one makes no entry
    int busy_ = 0;
    int editing_ = 0;
    int checks_ = 0;
};

}  // namespace zelmor
