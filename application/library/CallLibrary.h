#pragma once

#include "CallSummary.h"
#include "TranscriptFile.h"
#include "Turn.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

namespace zelmor {
struct CallRecord;
}

class QThreadPool;

namespace zelmor::CallLibrary {

// --- Reading (never fails; every call reads the files anew; any thread). ---

// The folder's meta.json as an object: empty when it is missing, unreadable, does not parse or
// is not an object.
nlohmann::json metadata(const QString& folder);

// Every call of the recordings root, newest first.
std::vector<CallRecord> all();

// The transcript turns: from transcript.json when it decodes, else from transcript.md.
std::vector<Turn> turns(const QString& folder);

// Speaker names of earlier calls of the same meeting series, without "Я" and automatic labels.
QSet<QString> expectedNames(const QStringList& series, const std::vector<CallRecord>& calls);

// The names of the voice library, sorted.
QStringList voiceNames();

// A library name the analysis guesses for a speaker of a call.
struct Guess {
    QString voice;  // the voice's label in the call's speakers.json
    QString name;   // the guessed library name

    bool operator==(const Guess&) const = default;
};
// Speaker label of the call to its guess.
std::map<QString, Guess> guesses(const QString& folder, const QStringList& speakers);

// --- Edits. They throw the error of the step that failed; earlier steps stay done. A file of the
// call beyond its bound is never read: an edit that needs it throws the damaged-file error. ---

// The sentence that refuses a title the user typed, or none when it may be a call's title: at most
// bounds::title characters once trimmed.
std::optional<QString> titleProblem(const QString& title);
// The user's title, trimmed and without hidden characters; an empty title or a call without
// metadata writes nothing; a title beyond the bound throws titleProblem's sentence, a meta.json
// beyond its bound, one that does not parse as an object or one nested too deep to be written
// back the damaged-file error.
void rename(const QString& folder, const QString& title);
// Copies a finished summary's line, and for an automatic title its title, into meta.json.
void applySummary(const QString& folder);
// Renames the assignee and the quote's speaker in summary.json.
void renameInSummary(const QString& folder, const QString& oldName, const QString& newName);
// Renames a speaker in the summary, the speaker analysis with the voice library, and the transcript.
void renameSpeaker(const QString& folder, const QString& oldLabel, const QString& newName);
// transcript.md's text with the speaker part of each "**[" line renamed, every other line as it was.
QString renamedInMarkdown(const QString& text, const QString& oldLabel, const QString& newName);
// Gives every phrase of `goes` to `stays` and rebuilds transcript.md.
void mergeSpeaker(const QString& folder, const QString& stays, const QString& goes);
// Gives the phrases of one turn to another speaker and rebuilds transcript.md.
void reassignTurn(const QString& folder, const QString& speaker, const Turn& turn);

// One decision of the user on a task candidate, as kept in task-edits.json.
struct Edit {
    QString quote;
    bool task = false;

    bool operator==(const Edit&) const = default;
    nlohmann::json toJson() const;
    static Edit fromJson(const nlohmann::json& value);
};
// task-edits.json at the top of the recordings root (worked out once).
QString taskEditsURL();
// Keeps a candidate as a task (with `assignee` as its `who` when given) or rejects it, in
// summary.json and in task-edits.json.
void setTask(const QString& folder, const CallSummary::Item& item, bool keep,
             const std::optional<QString>& assignee = std::nullopt);

// --- Undo. ---

// The editable files of a call and the voice library, with their contents (none: unreadable).
struct Snapshot {
    std::vector<std::pair<QString, std::optional<QByteArray>>> files;
    // Files that were there but could not be read: restore must not delete them.
    QStringList unreadable;

    bool operator==(const Snapshot&) const = default;
};
// Never fails.
Snapshot snapshot(const QString& folder);
// Writes every saved file back with its current permissions and deletes those that were absent
// (never one that was there but unreadable); throws at the first file it could not write or
// delete and leaves the files after it alone.
void restore(const Snapshot& snapshot);
// Runs an edit of the call folder, which must still be there, between two snapshots of its files,
// which it returns; when the edit fails it writes the first back (a failure of that is passed
// over: the edit's own is the one the user can act on) and throws the edit's failure. Edit thread.
std::pair<Snapshot, Snapshot> reversibly(const QString& folder, const std::function<void()>& operation);

// --- Where the views' edits run. ---

// The one thread that the views' edits of call folders run on (with inBackground), in the order
// they were asked: two edits never interleave their reads and writes of one file, and one that
// waits for the voice library's lock holds no thread of the shared pool. The program's end waits
// for the edit under way.
QThreadPool& editThread();

}  // namespace zelmor::CallLibrary
