#include "CallRecord.h"

#include "CallFolder.h"
#include "CallLibrary.h"
#include "DiskUsage.h"
#include "LibraryFiles.h"
#include "NameHints.h"
#include "OutsideText.h"
#include "RegularFile.h"
#include "SpeakersKit.h"
#include "TextHelpers.h"
#include "TrackEncoder.h"
#include "TrackWriter.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <string_view>
#include <unistd.h>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zelmor {

namespace {

const QString folderNameFormat = QLatin1String(CallFolder::nameFormat);

// Whether a label comes for the first time. A call has a few speakers, compared in a short list;
// a set takes over where a file holds many.
class FirstSeen {
public:
    bool isNew(std::string_view label) {
        if (many_.empty()) {
            if (std::find(few_.begin(), few_.end(), label) != few_.end()) return false;
            if (few_.size() < 16) {
                few_.push_back(label);
                return true;
            }
            many_.insert(few_.begin(), few_.end());
        }
        return many_.insert(label).second;
    }

private:
    std::vector<std::string_view> few_;
    std::unordered_set<std::string_view> many_;
};

// The title, the speakers and the texts of the turns, joined by blanks and lower-cased. Each part
// is lower-cased as it is written, while it is in the cache, into a buffer of the thread that
// keeps its room from call to call (sized from the UTF-8, which has at least as many bytes as
// UTF-16 has units, so nothing counts the units first); the text is copied out at its size.
class SearchText {
public:
    SearchText(const QString& title, const QStringList& speakers, qsizetype utf8Bytes) {
        qsizetype room = title.size() + utf8Bytes + library::utf16Slack;
        for (const QString& s : speakers) room += 1 + s.size();
        thread_local std::vector<char16_t> kept;
        buffer_ = room <= keptRoom ? &kept : &own_;
        if (qsizetype(buffer_->size()) < room) buffer_->resize(size_t(room));
        at_ = buffer_->data();
        add(title);
        for (const QString& s : speakers) add(s, true);
    }
    void addUtf8(std::string_view checked) {
        *at_++ = u' ';
        at_ = library::toLowerUtf16(checked, at_, forQt_);
    }
    QString take() {
        QString text(reinterpret_cast<const QChar*>(buffer_->data()), at_ - buffer_->data());
        if (forQt_) text = std::move(text).toLower();
        return text;
    }

private:
    // A transcript far larger than most gets a buffer of its own, so that its memory goes with it.
    static constexpr qsizetype keptRoom = 1024 * 1024;

    // `separate`: a blank goes before it, as before every part but the title.
    void add(QStringView part, bool separate = false) {
        if (separate) *at_++ = u' ';
        char16_t* const from = at_;
        at_ = std::copy(part.utf16(), part.utf16() + part.size(), at_);
        forQt_ |= library::lowerInPlace(from, at_);
    }

    std::vector<char16_t> own_;
    std::vector<char16_t>* buffer_ = nullptr;
    char16_t* at_ = nullptr;
    bool forQt_ = false;  // a character that only Qt maps
};

// The files of a call folder, found by their names in the open folder: walking the whole path
// again for each file cost a listing more than reading the small ones. A folder that does not
// open so (a link, or one that may only be passed through) is read by the files' paths, and its
// size counted from its path as well, so the results are the same either way.
class OpenFolder {
public:
    explicit OpenFolder(const QString& path)
        : path_(path), fd_(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}
    ~OpenFolder() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    // Within the bound of its name; a file beyond it is not read and marks the call damaged.
    std::optional<QByteArray> read(const char* name) {
        const QString path = library::filePath(path_, QLatin1String(name));
        bool tooLarge = false;
        const qint64 bound = library::sizeBound(QString::fromLatin1(name));
        std::optional<QByteArray> bytes = fd_ >= 0 ? readRegularFileAt(fd_, name, Links::follow, bound, &tooLarge)
                                                   : readRegularFile(path, bound, &tooLarge);
        damaged_ |= tooLarge;
        return bytes;
    }
    // Marks the call damaged when the file is beyond its bound, for a file read elsewhere.
    void checkSize(const char* name) {
        struct stat st {};
        const QByteArray path = QFile::encodeName(library::filePath(path_, QLatin1String(name)));
        const int found = fd_ >= 0 ? ::fstatat(fd_, name, &st, 0) : ::stat(path.constData(), &st);
        const qint64 bound = library::sizeBound(QString::fromLatin1(name));
        damaged_ |= found == 0 && S_ISREG(st.st_mode) && bound >= 0 && st.st_size > bound;
    }
    bool damaged() const { return damaged_; }
    const QString& path() const { return path_; }
    bool exists(const char* name) const {
        return fd_ >= 0 ? ::faccessat(fd_, name, F_OK, 0) == 0 : QFileInfo::exists(library::filePath(path_, QLatin1String(name)));
    }
    // The allocated size of every regular file below it, as disk::treeSize counts it.
    qint64 size() const { return fd_ >= 0 ? disk::folderSize(fd_) : disk::treeSize(path_); }

private:
    QString path_;
    int fd_ = -1;
    bool damaged_ = false;
};

// The speaker labels of the turns, in order of first appearance, as the list shows them.
QStringList speakersOf(OpenFolder& files, QStringList labels) {
    if (labels.isEmpty()) {
        try {
            if (const std::optional<QByteArray> bytes = files.read(SpeakersKit::callFileName)) {
                const QString path = library::filePath(files.path(), QLatin1String(SpeakersKit::callFileName));
                const Report report = SpeakersKit::decodePrivate<Report>(*bytes, path);
                for (const auto& [label, voice] : report.speakers) labels.append(label);
                std::sort(labels.begin(), labels.end(), library::codePointLess);
            }
        } catch (const std::exception&) {
            // A damaged analysis only means no speakers for the list.
        }
    }
    const QString me = QStringLiteral(u"Я");
    if (const qsizetype at = labels.indexOf(me); at > 0) labels.move(at, 0);
    return labels;
}

}  // namespace

QString CallRecord::id() const { return QFileInfo(QDir::cleanPath(url)).fileName(); }

// Read by hand: Qt's format parser takes some 30 µs a name, which a storage walk over thousands
// of call folders feels. The result is the parser's, local time included (a time that the clock
// skipped is no date).
std::optional<QDateTime> CallRecord::dateFromFolderName(const QString& name) {
    if (name.size() != folderNameFormat.size()) return std::nullopt;
    int fields[6] = {};
    int field = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        const QChar shape = folderNameFormat.at(i);
        if (shape.isLetter()) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
            fields[field] = fields[field] * 10 + (c.unicode() - '0');
        } else if (c != shape) {
            return std::nullopt;
        } else {
            ++field;
        }
    }
    const QDate day(fields[0], fields[1], fields[2]);
    const QTime time(fields[3], fields[4], fields[5]);
    if (!day.isValid() || !time.isValid()) return std::nullopt;
    const QDateTime date(day, time);
    if (!date.isValid()) return std::nullopt;
    return date;
}

QString CallRecord::damagedText() {
    return QStringLiteral(u"Звонок повреждён: один из его файлов больше, чем бывает у настоящего звонка.");
}

QString CallRecord::damageText() const {
    switch (damage) {
    case Damage::none: return {};
    case Damage::tooLarge: return damagedText();
    case Damage::description:
        return QStringLiteral(u"Звонок повреждён: его описание (meta.json) не читается, поэтому название и длина "
                              u"неизвестны. Запись и расшифровка показаны как есть.");
    case Damage::transcript:
        return QStringLiteral(u"Расшифровка повреждена: transcript.json не читается. Новая расшифровка сохранит "
                              u"его рядом, как transcript.damaged.json.");
    }
    return {};
}

QString CallRecord::defaultTitle(const QDateTime& date) { return QStringLiteral(u"Звонок ") + shortTimeText(date.time()); }

std::optional<CallRecord> CallRecord::read(const QString& folder) {
    const QString name = QFileInfo(QDir::cleanPath(folder)).fileName();
    const std::optional<QDateTime> date = dateFromFolderName(name);
    if (!date) return std::nullopt;
    OpenFolder files(folder);
    // A meta.json that is there but no object is a damaged description, not a folder to pass over.
    const std::optional<QByteArray> metaBytes = files.read(CallFolder::metaName);
    nlohmann::json meta = metaBytes ? library::parseJson(*metaBytes) : nlohmann::json::object();
    const bool unreadableMeta = metaBytes && !meta.is_object();
    if (unreadableMeta) meta = nlohmann::json::object();
    // A track still waits as CAF when its stop could not finish it (a full disk); the metadata
    // may still be recording.json then. Not a recording that writes into the folder now.
    const bool unfinished = (files.exists(CallFolder::me.caf) || files.exists(CallFolder::them.caf)) &&
                            !CallFolder::isRecorded(folder);
    if (meta.empty() && unfinished) meta = library::metadataOf(files.read(CallFolder::recordingName));
    if (meta.empty() && !files.damaged() && !unreadableMeta) return std::nullopt;

    CallRecord r;
    r.url = folder;
    r.date = *date;
    // Texts from outside, also from a file written before they were bounded where they enter.
    const auto title = meta.find("title");
    r.title = title != meta.end() && title->is_string()
                  ? outsideText(QString::fromStdString(title->get<std::string>()), bounds::title)
                  : defaultTitle(*date);

    // The speakers and the search text come straight from the phrases of transcript.json, as
    // CallLibrary::turns would read them: a turn's speaker is its phrases' and its text is theirs
    // joined by blanks, so joined again they give the same text. Building the turns only to take
    // them apart again cost a listing a third of its time.
    bool hasTurns = false;
    const auto describe = [&](const std::vector<TranscriptFile::PhraseView>& phrases) {
        QStringList labels;
        FirstSeen seen;
        qsizetype textBytes = 0;
        bool cleaned = false;  // a label was changed: two may now be one
        for (const TranscriptFile::PhraseView& p : phrases) {
            if (seen.isNew(p.speaker)) {
                const QString raw = library::utf16(p.speaker);
                labels.append(TranscriptFile::label(raw));
                cleaned |= labels.back() != raw;
            }
            textBytes += 1 + qsizetype(p.text.size());
        }
        if (cleaned) labels.removeDuplicates();
        r.speakers = speakersOf(files, std::move(labels));
        SearchText search(r.title, r.speakers, textBytes);
        for (const TranscriptFile::PhraseView& p : phrases) search.addUtf8(p.text);
        r.searchText = search.take();
        r.searchDigest = TextDigestRef::of(r.searchText);
        hasTurns = !phrases.empty();
    };
    const std::optional<QByteArray> transcript = files.read(TranscriptFile::fileName);
    const bool decoded = transcript && TranscriptFile::decodeViews(*transcript, describe);
    if (!decoded) {
        // An older call's transcript.md, read into turns, told the same way.
        const std::vector<Turn> turns = CallLibrary::turns(folder);
        std::vector<std::pair<QByteArray, QByteArray>> utf8;
        for (const Turn& t : turns) utf8.emplace_back(t.speaker.toUtf8(), t.text.toUtf8());
        const auto view = [](const QByteArray& b) { return std::string_view(b.constData(), size_t(b.size())); };
        std::vector<TranscriptFile::PhraseView> views;
        for (size_t i = 0; i < turns.size(); ++i)
            views.push_back({turns[i].start, turns[i].end, view(utf8[i].first), view(utf8[i].second)});
        describe(views);
    }
    if (const auto app = meta.find("app"); app != meta.end() && app->is_string())
        r.app = outsideText(QString::fromStdString(app->get<std::string>()), bounds::name);
    const auto duration = meta.find("duration_sec");
    const bool hasDuration = duration != meta.end() && duration->is_number();
    r.duration = hasDuration ? duration->get<double>() : 0;
    // An unfinished call is as long as what its tracks hold: its metadata may be from well before
    // its stop (a disk that was full could take no later one).
    if (unfinished) {
        std::optional<double> held;
        for (const CallFolder::Track* track : {&CallFolder::me, &CallFolder::them})
            if (const auto frames = TrackEncoder::framesOf(folder + QLatin1Char('/') + QLatin1String(track->caf)))
                held = std::max(held.value_or(0.0), double(*frames) / TrackWriter::sampleRate);
        if (held) r.duration = *held;
    }
    // A description that cannot be read says nothing of the call's length either.
    const bool knownDuration =
        !unreadableMeta && std::isfinite(r.duration) && r.duration >= 0 && r.duration <= longestDuration;
    if (!knownDuration) r.duration = -1;
    r.hasTranscript = files.exists(TranscriptFile::markdownName);

    if (const auto summary = meta.find("summary"); summary != meta.end() && summary->is_string())
        if (QString line = outsideText(QString::fromStdString(summary->get<std::string>()), bounds::sentence);
            !line.isEmpty())
            r.summary = std::move(line);
    // The lists show a call whose description is lost with a note that says so.
    if (unreadableMeta) r.summary = QStringLiteral(u"Описание звонка повреждено");
    // The files the list does not read (or read only without turns) count as well.
    for (const char* other : {TranscriptFile::markdownName, SpeakersKit::callFileName, CallSummary::fileName,
                              NameHints::fileName, CallFolder::me.text, CallFolder::them.text, CallFolder::recordingName})
        files.checkSize(other);
    r.damage = files.damaged() ? Damage::tooLarge
               : unreadableMeta ? Damage::description
               : transcript && !decoded ? Damage::transcript
                                        : Damage::none;
    r.damaged = r.damage != Damage::none;
    // A damaged call is not one without anything in it: its state shows in the lists. Nor is one
    // of unknown length.
    r.isEmpty = !r.damaged && !hasTurns && knownDuration && !(hasDuration && r.duration >= 10);
    r.unfinished = unfinished;
    r.bytes = files.size();
    return r;
}

}  // namespace zelmor
