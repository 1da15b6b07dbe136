/*
 * Keeps one undoable edit of a call folder as two file snapshots, and runs each edit, undo, write
 * and check as a job on the library's edit thread. A coroutine copies what its job needs before it
 * suspends, and touches the members afterwards only if the object still exists. Two counters tell
 * it whether the entry it began with still counts: an edit compares clears_, the others entries_.
 * setEntry() replaces the entry as a whole, while write() folds the page's own changes into the
 * current one in place.
 */
#include "CallUndo.h"

#include "Background.h"
#include "CallFolder.h"
#include "Guard.h"
#include "ZelmorError.h"

#include <QPointer>
#include <exception>

namespace zelmor {

namespace {

// Some file of the entry holds neither what the edit left nor, after a failed restore, what it
// had before. Any thread.
bool movedOn(const CallUndo::Entry& entry, const CallLibrary::Snapshot& now) {
    // Files are compared by position, so a different count already means the folder moved on.
    if (now.files.size() != entry.after.files.size()) return true;
    for (size_t i = 0; i < now.files.size(); ++i) {
        const auto& [path, content] = now.files[i];
        // Before-bytes are what a failed restore left; writing them again loses nothing.
        if (now.unreadable.contains(path) ||
            (content != entry.after.files[i].second && content != entry.before.files[i].second))
            return true;
    }
    return false;
}

// Takes a write of the page's own, from `was` to `now`, into the entry.
void adopt(CallUndo::Entry& entry, const CallLibrary::Snapshot& was, const CallLibrary::Snapshot& now) {
    // The three snapshots are matched by index. If their counts differ the entry stays as it was,
    // and a later movedOn() decides about it.
    if (now.files.size() != was.files.size() || now.files.size() != entry.after.files.size()) return;
    for (size_t i = 0; i < now.files.size(); ++i) {
        if (now.files[i] == was.files[i]) continue;
        auto& before = entry.before.files[i].second;
        auto& after = entry.after.files[i].second;
        // A file the edit left alone keeps this change through the undo too.
        if (before == after) before = now.files[i].second;
        // Set last, because the comparison above needs the old value. A file the edit took from A
        // to B and this write to C ends as before A, after C, so undo still returns it to A; a
        // file that was A in both ends as C in both.
        after = now.files[i].second;
    }
}

}  // namespace

CallUndo::CallUndo(QString folder, QObject* parent) : QObject(parent), folder_(std::move(folder)) {}

QCoro::Task<void> CallUndo::edit(QString text, std::function<void()> operation) {
    const QPointer<CallUndo> self(this);
    // clear() advances this count, so an edit that it overtook finds a different number on its
    // return. entries_ would not do here: another entry set meanwhile must not stop this edit from
    // making its own.
    const unsigned clears = clears_;
    const Underway<CallUndo> underway(this, &CallUndo::busy_);
    const Underway<CallUndo> held(this, &CallUndo::editing_);
    QCoro::Task<Entry> editing = inBackground(
        [folder = folder_, text = std::move(text), operation = std::move(operation)] {
            auto [before, after] = CallLibrary::reversibly(folder, operation);
            return Entry{text, std::move(before), std::move(after)};
        },
        &CallLibrary::editThread());
    // A failed operation throws from here, so setEntry() is not reached and the previous entry
    // stays.
    Entry made = co_await std::move(editing);
    if (self && clears == clears_) setEntry(std::move(made));
}

QCoro::Task<CallUndo::Undone> CallUndo::undo() {
    // Having nothing to undo counts as restored; the copy of *entry_ below needs an entry.
    if (!entry_) co_return Undone::restored;
    const QPointer<CallUndo> self(this);
    const unsigned entries = entries_;
    const Underway<CallUndo> underway(this, &CallUndo::busy_);
    const Underway<CallUndo> held(this, &CallUndo::editing_);
    QCoro::Task<Undone> undoing = inBackground(
        [folder = folder_, entry = *entry_] {
            // The check and the restore share one job, so no other job of the edit thread comes
            // between them.
            if (movedOn(entry, CallLibrary::snapshot(folder))) return Undone::movedOn;
            CallLibrary::restore(entry.before);
            return Undone::restored;
        },
        &CallLibrary::editThread());
    const Undone undone = co_await std::move(undoing);
    // An entry set while the undo ran has advanced entries_ and is kept.
    if (self && entries == entries_) setEntry(std::nullopt);
    co_return undone;
}

QCoro::Task<void> CallUndo::write(std::function<void()> write) {
    const QPointer<CallUndo> self(this);
    const unsigned entries = entries_;
    // With no entry there is nothing to adopt into, so both snapshots are skipped.
    const bool adopting = entry_.has_value();
    const Underway<CallUndo> underway(this, &CallUndo::busy_);
    struct Written {
        CallLibrary::Snapshot was, now;
        std::exception_ptr failure;
    };
    QCoro::Task<Written> writing = inBackground(
        [folder = folder_, adopting, write = std::move(write)] {
            Written w;
            if (adopting) w.was = CallLibrary::snapshot(folder);
            try {
                write();
            } catch (...) {
                // Carried back as a value instead of thrown, so that the second snapshot is still
                // taken and whatever the failed write did change is adopted before the caller gets
                // the failure.
                w.failure = std::current_exception();
            }
            if (adopting) w.now = CallLibrary::snapshot(folder);
            return w;
        },
        &CallLibrary::editThread());
    const Written written = co_await std::move(writing);
    // Not told as a change: the entry's text stays.
    if (self && adopting && entries == entries_ && entry_) adopt(*entry_, written.was, written.now);
    if (written.failure) std::rethrow_exception(written.failure);
}

void CallUndo::dropIfMovedOn() {
    // checkMovedOn() copies *entry_ as soon as it is called, so there must be an entry.
    if (entry_) startGuarded(this, checkMovedOn(), {});
}

QCoro::Task<void> CallUndo::checkMovedOn() {
    const QPointer<CallUndo> self(this);
    const unsigned entries = entries_;
    // Counted apart from busy_: a check makes idle() false but leaves busy() false.
    const Underway<CallUndo> underway(this, &CallUndo::checks_);
    QCoro::Task<bool> checking = inBackground([folder = folder_, entry = *entry_] { return movedOn(entry, CallLibrary::snapshot(folder)); },
                                              &CallLibrary::editThread());
    const bool moved = co_await std::move(checking);
    if (self && moved && entries == entries_) setEntry(std::nullopt);
}

void CallUndo::clear() {
    // Advanced before changed() goes out, so an edit begun by a handler of that signal can still
    // make an entry.
    ++clears_;
    setEntry(std::nullopt);
}

void CallUndo::setEntry(std::optional<Entry> entry) {
    const bool changes = entry_.has_value() || entry.has_value();
    entry_ = std::move(entry);
    // Advanced even when nothing was set or ended, and before the signal, so its handlers see the
    // new entry and count together.
    ++entries_;
    if (changes) Q_EMIT changed();
}

}  // namespace zelmor
