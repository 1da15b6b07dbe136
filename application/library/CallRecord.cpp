#include "CallRecord.h"

#include "CallLibrary.h"
#include "DiskUsage.h"
#include "LibraryFiles.h"
#include "SpeakersKit.h"
#include "TextHelpers.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace zelmor {

namespace {

const QString folderNameFormat = QStringLiteral("yyyy-MM-dd_HH-mm-ss");

QStringList speakersOf(const QString& folder, const std::vector<Turn>& turns) {
    QStringList labels;
    for (const Turn& t : turns)
        if (!labels.contains(t.speaker)) labels.append(t.speaker);
    if (labels.isEmpty()) {
        try {
            if (const std::optional<Report> report =
                    SpeakersKit::loadPrivate<Report>(library::filePath(folder, QStringLiteral("speakers.json")))) {
                for (const auto& [label, voice] : report->speakers) labels.append(label);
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

QString CallRecord::defaultTitle(const QDateTime& date) { return QStringLiteral(u"Звонок ") + shortTimeText(date.time()); }

std::optional<CallRecord> CallRecord::read(const QString& folder) {
    const QString name = QFileInfo(QDir::cleanPath(folder)).fileName();
    const std::optional<QDateTime> date = dateFromFolderName(name);
    if (!date) return std::nullopt;
    const nlohmann::json meta = CallLibrary::metadata(folder);
    if (meta.empty()) return std::nullopt;

    CallRecord r;
    r.url = folder;
    r.date = *date;
    const std::vector<Turn> turns = CallLibrary::turns(folder);
    r.speakers = speakersOf(folder, turns);

    const auto title = meta.find("title");
    r.title = title != meta.end() && title->is_string() ? QString::fromStdString(title->get<std::string>())
                                                        : defaultTitle(*date);
    if (const auto app = meta.find("app"); app != meta.end() && app->is_string())
        r.app = QString::fromStdString(app->get<std::string>());
    const auto duration = meta.find("duration_sec");
    const bool hasDuration = duration != meta.end() && duration->is_number();
    r.duration = hasDuration ? duration->get<double>() : 0;
    r.hasTranscript = QFileInfo::exists(TranscriptFile::markdownPath(folder));

    QStringList words{r.title};
    words += r.speakers;
    for (const Turn& t : turns) words.append(t.text);
    r.searchText = words.join(QLatin1Char(' ')).toLower();

    if (const auto summary = meta.find("summary");
        summary != meta.end() && summary->is_string() && !summary->get_ref<const std::string&>().empty())
        r.summary = QString::fromStdString(summary->get<std::string>());
    r.isEmpty = turns.empty() && !(hasDuration && r.duration >= 10);
    r.bytes = disk::treeSize(folder);
    return r;
}

}  // namespace zelmor
