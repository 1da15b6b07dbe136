/*
 * Changes the files of a call for the user (title, summary, speakers, transcript, tasks) and can
 * take such changes back. An edit reads the file it needs, changes the decoded data and writes it
 * out again, and a file beyond its bound is reported instead of being taken for a missing one.
 * Edits that touch several files go through them in turn and do not roll back by themselves:
 * reversibly wraps an operation in two snapshots and restores the first when it throws. Reading
 * and writing are separate steps, so edits must run one at a time, which the single thread of
 * editThread provides.
 */
#include "CallLibrary.h"

#include "AtomicFile.h"
#include "CallFolder.h"
#include "Json.h"
#include "LibraryFiles.h"
#include "NameHints.h"
#include "OutsideText.h"
#include "Paths.h"
#include "SpeakersKit.h"
#include "ZelmorError.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThreadPool>
#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

namespace zelmor::CallLibrary {

namespace {

// guesses and expectedNames know the same label by their own literals; the spellings must stay
// alike.
const QString unknownSide = QStringLiteral(u"Собеседник");

QString speakersFile(const QString& folder) { return library::filePath(folder, QLatin1String(SpeakersKit::callFileName)); }

void writeMetadata(const QString& folder, const nlohmann::json& meta) {
    const QString path = library::filePath(folder, QLatin1String(CallFolder::metaName));
    std::string text;
    try {
        text = json::dump(meta, json::prettySorted);
    } catch (const std::exception&) {
        // Kept keys of a damaged file (nested too deep) that cannot be written back: the file
        // stays as it was, and the user learns that it is damaged, not that the disk failed.
        throw library::damagedFile(path);
    }
    library::writeBytes(path, QByteArray::fromStdString(text));
}

// The metadata object an edit changes: empty when there is none to edit; a file beyond its bound
// is no missing one, and the edit says so.
nlohmann::json editableMetadata(const QString& folder) {
    return library::metadataOf(library::readForEdit(library::filePath(folder, QLatin1String(CallFolder::metaName))));
}

// The summary an edit changes: none when it is missing or does not decode; one beyond its bound
// is reported.
std::optional<CallSummary> editableSummary(const QString& folder) {
    const std::optional<QByteArray> bytes = library::readForEdit(CallSummary::path(folder));
    return bytes ? CallSummary::decode(*bytes) : std::nullopt;
}

// The transcript edits need the phrases; a call from before transcript.json cannot be edited.
TranscriptFile editableTranscript(const QString& folder) {
    const QString file = TranscriptFile::path(folder);
    const std::optional<QByteArray> bytes = library::readForEdit(file);
    // A missing file and one that does not decode get different errors: the first can be made by
    // transcribing again, the second is reported as damaged.
    if (!bytes) throw SpeakersError(QStringLiteral(u"У этой старой записи нет нужного файла. Расшифруй её заново."));
    std::optional<TranscriptFile> transcript = TranscriptFile::decode(*bytes);
    if (!transcript) throw library::damagedFile(file);
    return std::move(*transcript);
}

// transcript.json goes first, as turns prefers it: if the markdown then fails, readers already get
// the edited phrases.
void saveBoth(const QString& folder, const TranscriptFile& transcript) {
    transcript.save(folder);
    transcript.saveMarkdown(folder);
}

}  // namespace

std::optional<QString> titleProblem(const QString& title) {
    if (withinBound(title.trimmed(), bounds::title)) return std::nullopt;
    return QStringLiteral(u"Название может быть не длиннее %1 знаков.").arg(bounds::title);
}

void rename(const QString& folder, const QString& title) {
    // Cleaned before it is measured, so hidden characters do not count towards the bound, and a
    // title made of nothing else counts as empty.
    const QString trimmed = cleanText(title, Lines::one).trimmed();
    if (trimmed.isEmpty()) return;
    if (const std::optional<QString> problem = titleProblem(trimmed)) throw ZelmorError(*problem);
    const QString path = library::filePath(folder, QLatin1String(CallFolder::metaName));
    const std::optional<QByteArray> bytes = library::readForEdit(path);
    // Comes out empty for a missing file as well as for one that is no object, so the bytes are
    // parsed once more below to tell the two apart.
    nlohmann::json meta = library::metadataOf(bytes);
    // A description that does not read is no call without one: the title could not be kept.
    if (bytes && !library::parseJson(*bytes).is_object()) throw library::damagedFile(path);
    // Also an object without keys ends here: a title alone does not make a call's metadata.
    if (meta.empty()) return;
    meta["title"] = trimmed.toStdString();
    // applySummary looks for this key and then leaves the title alone.
    meta["titleByUser"] = true;
    writeMetadata(folder, meta);
}

// The summary's line is copied in any case; its title replaces the present one only while that is
// still automatic.
void applySummary(const QString& folder) {
    const std::optional<CallSummary> summary = editableSummary(folder);
    if (!summary) return;
    nlohmann::json meta = editableMetadata(folder);
    if (meta.empty()) return;
    meta["summary"] = summary->line.toStdString();
    const auto title = meta.find("title");
    // A title that is absent or no string is given a text that matches the pattern below, so it
    // counts as automatic.
    const QString current =
        title != meta.end() && title->is_string() ? QString::fromStdString(title->get<std::string>()) : QStringLiteral(u"Звонок 0:0");
    // Anchored at both ends: "Звонок 14:05" may be replaced, "Звонок 14:05 с Анной" is kept.
    static const QRegularExpression automatic(QStringLiteral(u"\\AЗвонок \\d+:\\d+\\z"),
                                              QRegularExpression::UseUnicodePropertiesOption);
    // The presence of either key is enough to keep the title, whatever its value.
    if (!summary->title.isEmpty() && !meta.contains("calendarEventId") && !meta.contains("titleByUser") &&
        automatic.match(current).hasMatch())
        meta["title"] = summary->title.toStdString();
    writeMetadata(folder, meta);
}

void renameInSummary(const QString& folder, const QString& oldName, const QString& newName) {
    const std::optional<CallSummary> read = editableSummary(folder);
    if (!read) return;
    CallSummary summary = *read;
    const auto renameIn = [&](std::vector<CallSummary::Item>& items) {
        for (CallSummary::Item& i : items) {
            if (i.who == oldName) i.who = newName;
            if (i.said == oldName) i.said = newName;
        }
    };
    renameIn(summary.tasks);
    if (summary.maybe) renameIn(*summary.maybe);
    // Written only when a name really changed, so an unrelated rename leaves the file untouched.
    if (summary != *read) summary.save(folder);
}

// The name is checked before the first write, so a refused one changes nothing. After that the
// summary, the analysis with the voice library, transcript.json and transcript.md follow in this
// order; a step that throws leaves the earlier ones done unless reversibly is around the call.
void renameSpeaker(const QString& folder, const QString& oldLabel, const QString& newName) {
    SpeakersKit::checkName(newName);
    renameInSummary(folder, oldLabel, newName);

    // Finds the voice as guesses does: by the label itself, or the sole voice for the general
    // label. Otherwise no voice is named and the rename goes on with the transcript.
    if (const std::optional<Report> report = SpeakersKit::loadPrivate<Report>(speakersFile(folder))) {
        if (report->speakers.contains(oldLabel))
            SpeakersKit::nameSpeaker(folder, VoiceLibraryFile::ofRecordings(), oldLabel, newName);
        else if (oldLabel == unknownSide && report->speakers.size() == 1)
            SpeakersKit::nameSpeaker(folder, VoiceLibraryFile::ofRecordings(), report->speakers.begin()->first, newName);
    }

    // Unlike in mergeSpeaker, a missing transcript.json is no error here: an older call still gets
    // its markdown renamed.
    if (const std::optional<QByteArray> bytes = library::readForEdit(TranscriptFile::path(folder))) {
        std::optional<TranscriptFile> transcript = TranscriptFile::decode(*bytes);
        if (!transcript) throw library::damagedFile(TranscriptFile::path(folder));
        for (TranscriptFile::Phrase& p : transcript->segments)
            if (p.speaker == oldLabel) p.speaker = newName;
        transcript->save(folder);
    }

    // Edited turn line by turn line, not rebuilt, so every other line stays exactly as it was.
    const std::optional<QByteArray> markdown = library::readForEdit(TranscriptFile::markdownPath(folder));
    const std::optional<QString> text = markdown ? library::utf8Text(*markdown) : std::nullopt;
    if (!text) return;
    library::writeBytes(TranscriptFile::markdownPath(folder), renamedInMarkdown(*text, oldLabel, newName).toUtf8());
}

QString renamedInMarkdown(const QString& text, const QString& oldLabel, const QString& newName) {
    // The marks on both sides make the whole label match: "Ann" is not found in "] Anna:** ".
    const QString from = QStringLiteral("] ") + oldLabel + QStringLiteral(":** ");
    const QString to = QStringLiteral("] ") + newName + QStringLiteral(":** ");
    const QStringView all(text);
    QString out;
    out.reserve(text.size());
    // A label saved with a line break (before names were kept on one line) runs on past the end
    // of its turn's first line: its match begins on that line and may end on a later one.
    for (qsizetype start = 0; start < all.size();) {
        const qsizetype found = all.indexOf(u'\n', start);
        const qsizetype lineEnd = found < 0 ? all.size() : found;
        qsizetype next = found < 0 ? all.size() : found + 1;
        if (all.mid(start).startsWith(u"**[")) {
            // Long enough for a match that begins on the line's last character, while the check of
            // `at` refuses one that begins later. In "**[01:05] Anna:** hi" the match is at 8 and
            // 10 characters long, so the copy goes on at 18, with "hi".
            const QStringView reach = all.mid(start, std::min(all.size() - start, lineEnd - start + from.size() - 1));
            if (const qsizetype at = reach.indexOf(from); at >= 0 && at < lineEnd - start) {
                out += all.mid(start, at);
                out += to;
                start += at + from.size();
                // A label with a line break has carried `start` past the old line end, so the end
                // is looked up again from here.
                const qsizetype rest = all.indexOf(u'\n', start);
                next = rest < 0 ? all.size() : rest + 1;
            }
        }
        // Takes the line break along, and a last line without one stays without, so a text with no
        // match comes back unchanged.
        out += all.mid(start, next - start);
        start = next;
    }
    return out;
}

// Changes the transcript alone; the summary and the speaker analysis keep `goes` where they have
// it.
void mergeSpeaker(const QString& folder, const QString& stays, const QString& goes) {
    TranscriptFile transcript = editableTranscript(folder);
    for (TranscriptFile::Phrase& p : transcript.segments)
        if (p.speaker == goes) p.speaker = stays;
    saveBoth(folder, transcript);
}

void reassignTurn(const QString& folder, const QString& speaker, const Turn& turn) {
    TranscriptFile transcript = editableTranscript(folder);
    // A little slack, as the turn's times went through a display round trip.
    const double from = turn.start - 0.005;
    const double to = turn.end + 0.005;
    // A phrase belongs to the turn by its speaker and its start; its end is not looked at. For a
    // turn 10–20 a phrase that starts at 9.996 is taken and one at 20.01 is not, and other
    // speakers' phrases in that span stay theirs.
    for (TranscriptFile::Phrase& p : transcript.segments)
        if (p.speaker == turn.speaker && p.start >= from && p.start <= to) p.speaker = speaker;
    saveBoth(folder, transcript);
}

nlohmann::json Edit::toJson() const { return nlohmann::json{{"quote", quote.toStdString()}, {"task", task}}; }

Edit Edit::fromJson(const nlohmann::json& value) {
    return Edit{codec::toString(codec::member(value, "quote")), codec::toBool(codec::member(value, "task"))};
}

QString taskEditsURL() {
    static const QString path = library::filePath(paths::recordingsRoot(), QStringLiteral("task-edits.json"));
    return path;
}

// A kept candidate moves from `maybe` to `tasks`; a rejected one leaves both, and its time is
// added to `removed`. The decision is then noted in task-edits.json, after the summary is saved,
// so a failure there leaves the summary changed.
void setTask(const QString& folder, const CallSummary::Item& item, bool keep, const std::optional<QString>& assignee) {
    std::optional<CallSummary> read = editableSummary(folder);
    if (!read) return;
    CallSummary summary = std::move(*read);
    // Within a summary an item is known by its time, while the list of decisions further down
    // knows it by its quote.
    const auto sameTime = [&](const CallSummary::Item& i) { return i.at == item.at; };
    if (summary.maybe) std::erase_if(*summary.maybe, sameTime);
    if (keep) {
        CallSummary::Item copy = item;
        copy.manual = true;
        if (assignee) copy.who = *assignee;
        // The item found has the same time, so replacing it in place keeps the tasks in order; a
        // new one is appended and needs the sort.
        if (const auto it = std::find_if(summary.tasks.begin(), summary.tasks.end(), sameTime); it != summary.tasks.end()) {
            *it = std::move(copy);
        } else {
            summary.tasks.push_back(std::move(copy));
            std::stable_sort(summary.tasks.begin(), summary.tasks.end(),
                             [](const CallSummary::Item& a, const CallSummary::Item& b) { return a.at < b.at; });
        }
    } else {
        std::erase_if(summary.tasks, sameTime);
        if (!summary.removed) summary.removed.emplace();
        summary.removed->push_back(item.at);
    }
    summary.save(folder);

    std::vector<Edit> edits = SpeakersKit::loadPrivate<std::vector<Edit>>(taskEditsURL()).value_or(std::vector<Edit>{});
    // A new decision on a quote replaces the earlier one and goes to the end, so the list runs
    // from the oldest decision to the latest.
    std::erase_if(edits, [&](const Edit& e) { return e.quote == item.quote; });
    edits.push_back(Edit{item.quote, keep});
    // Drops from the front, the oldest first: of 51 decisions the first goes.
    if (edits.size() > 50) edits.erase(edits.begin(), edits.end() - 50);
    SpeakersKit::savePrivate(edits, taskEditsURL());
}

// Fixes which files restore can bring back. meta.json and task-edits.json are not among them, so
// changes to those outlast a restore.
Snapshot snapshot(const QString& folder) {
    Snapshot s;
    for (const QString& path : {TranscriptFile::path(folder), TranscriptFile::markdownPath(folder), speakersFile(folder),
                                library::filePath(folder, QLatin1String(NameHints::fileName)), CallSummary::path(folder),
                                VoiceLibraryFile::ofRecordings().path()}) {
        s.files.emplace_back(path, library::readBytes(path));
        struct stat st {};
        // No content can mean absent or unreadable, and restore deletes what was absent, so a file
        // that stat still finds is noted apart.
        if (!s.files.back().second && ::stat(QFile::encodeName(path).constData(), &st) == 0) s.unreadable.append(path);
    }
    return s;
}

void restore(const Snapshot& snapshot) {
    // The voice library is among the files: its writers wait meanwhile.
    VoiceLibraryFile::ofRecordings().whileLocked([&] {
        for (const auto& [path, content] : snapshot.files) {
            if (!content) {
                if (snapshot.unreadable.contains(path)) continue;
                struct stat st {};
                const QByteArray native = QFile::encodeName(path);
                // A failed removal matters only if something is still there; a file already gone
                // is the wanted state. lstat looks at the name itself, so a link that leads
                // nowhere counts as still there.
                if (::remove(native.constData()) != 0 && ::lstat(native.constData(), &st) == 0)
                    throw ZelmorError(QStringLiteral(u"Не удалось удалить файл ") + path);
                continue;
            }
            // The speaker module's files are owner-only; a restored file keeps whatever mode it has now.
            mode_t mode = mode_t(-1);
            struct stat st {};
            // The mask drops the file type and keeps the permission bits: 0100600 becomes 0600.
            // With no file to take them from, `mode` stays at mode_t(-1).
            if (::stat(QFile::encodeName(path).constData(), &st) == 0) mode = st.st_mode & 07777;
            if (!writeFileAtomically(path, *content, mode))
                throw ZelmorError(QStringLiteral(u"Не удалось записать файл ") + path);
        }
    });
}

std::pair<Snapshot, Snapshot> reversibly(const QString& folder, const std::function<void()>& operation) {
    // Comes before the snapshot, which for a folder that is gone would merely record its files as
    // absent.
    if (const std::optional<QString> gone = CallFolder::missing(folder)) throw ZelmorError(*gone);
    Snapshot before = snapshot(folder);
    try {
        operation();
    } catch (...) {
        try {
            restore(before);
        } catch (...) {
        }
        // The inner handler has ended by now, so this passes on the operation's exception, not one
        // from restore.
        throw;
    }
    return {std::move(before), snapshot(folder)};
}

// The pool is made at the first call and kept by a plain pointer, so it still exists when the
// routine below waits for it.
QThreadPool& editThread() {
    static QThreadPool* const pool = [] {
        auto* made = new QThreadPool;  // never released: the end waits for it instead
        made->setMaxThreadCount(1);
        // The routine runs when the application object is destroyed, long after `pool` is set, so
        // its call of editThread does not enter the initialisation again.
        qAddPostRoutine([] { editThread().waitForDone(); });
        return made;
    }();
    return *pool;
}

}  // namespace zelmor::CallLibrary
