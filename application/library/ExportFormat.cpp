#include "ExportFormat.h"

#include "CallRecord.h"
#include "ErrorText.h"
#include "LibraryFiles.h"
#include "Paths.h"
#include "TextHelpers.h"
#include "TrackMixer.h"
#include "ZelmorError.h"

#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zelmor {

namespace {

// The width of a failed export's box, as of a desktop's dialogs.
constexpr int alertWidth = 360;

QCoro::Task<void> writeOrAlert(ExportFormat format, CallRecord call, std::vector<Turn> turns, QString destination,
                               std::function<void()> done) {
    std::optional<QString> failure;
    try {
        co_await format.write(std::move(call), std::move(turns), std::move(destination));
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (failure) {
        auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Zelmor"), *failure, QMessageBox::Ok);
        // The sentence may name the file, whose name comes from the call's title.
        alert->setTextFormat(Qt::PlainText);
        // A short sentence ("Нет аудио") would make the box narrower than its own title.
        if (auto* grid = qobject_cast<QGridLayout*>(alert->layout()))
            grid->addItem(new QSpacerItem(alertWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                          grid->columnCount());
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setModal(true);
        alert->open();
    }
    if (done) done();
}

// Subtitle players act on a cue's text: "<" starts a tag, which they hide, a blank line ends the
// cue, and a line with "-->" starts a cue of its own wherever it stands. Blank lines are left out;
// a word joiner after "<" and inside "-->" shows the text as written and stays invisible.
QString subtitleText(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'));
    lines.removeIf([](const QString& line) { return line.trimmed().isEmpty(); });
    return lines.join(QLatin1Char('\n'))
        .replace(QLatin1Char('<'), QStringLiteral(u"<\u2060"))
        .replace(QStringLiteral("-->"), QStringLiteral(u"--\u2060>"));
}

}  // namespace

std::optional<ExportFormat> ExportFormat::fromRawValue(const QString& raw) {
    for (const ExportFormat f : allCases())
        if (f.rawValue() == raw) return f;
    return std::nullopt;
}

QString ExportFormat::rawValue() const {
    switch (value_) {
    case md: return QStringLiteral("md");
    case txt: return QStringLiteral("txt");
    case srt: return QStringLiteral("srt");
    case docx: return QStringLiteral("docx");
    case m4a: return QStringLiteral("m4a");
    }
    return {};
}

QList<ExportFormat> ExportFormat::allCases() { return {md, txt, srt, docx, m4a}; }

QString ExportFormat::proposedFileName(const QString& title, const QDateTime& date) const {
    // What a file name cannot hold, what other systems refuse, what the dialog reads as a list of
    // names ("), a pattern (* ?) or the home folder (~ in front), and dots in front, which hide
    // the file. Format characters go, as a file name shows no direction override that would turn
    // its extension round, nor anything else drawn as nothing; but for the joiners inside a word
    // or an emoji, where they are part of how it is spelled.
    static const QString special = QStringLiteral("/\\:*?\"<>|");
    const QList<uint> chars = QStringView(title).toUcs4();
    const auto joins = [&](qsizetype i) {
        const auto part = [](uint c) {
            const QChar::Category category = QChar::category(char32_t(c));
            return QChar::isLetterOrNumber(char32_t(c)) || category == QChar::Symbol_Other ||
                   category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining;
        };
        return (chars[i] == 0x200C || chars[i] == 0x200D) && i > 0 && i + 1 < chars.size() && part(chars[i - 1]) &&
               part(chars[i + 1]);
    };
    QString stem;
    stem.reserve(title.size());
    for (qsizetype i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Format && !joins(i)) continue;
        const bool breaks = category == QChar::Other_Control || category == QChar::Separator_Line ||
                            category == QChar::Separator_Paragraph;
        if (breaks || (c < 0x80 && special.contains(QChar(c)))) stem += QLatin1Char('-');
        else stem += QString::fromUcs4(&c, 1);
    }
    qsizetype lead = 0;
    while (lead < stem.size() && (stem[lead] == QLatin1Char('.') || stem[lead] == QLatin1Char('~') || stem[lead].isSpace()))
        ++lead;
    stem.remove(0, lead);
    // A name needs something to see before its extension: without it (nothing left, marks alone,
    // blanks) the file would be hidden or look nameless, and the call's date names it.
    const bool visible = std::any_of(stem.cbegin(), stem.cend(), [](QChar c) {
        return !c.isSpace() && !c.isMark() && c.category() != QChar::Other_Format;
    });
    if (!visible) stem = QStringLiteral(u"Звонок ") + date.toString(QStringLiteral("yyyy-MM-dd HH-mm"));

    const QString suffix = QLatin1Char('.') + rawValue();
    const qsizetype room = maxNameBytes - suffix.toUtf8().size();
    if (stem.toUtf8().size() > room) {
        // Whole characters as the reader sees them, as many as the bytes allow.
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, stem);
        qsizetype cut = 0, bytes = 0;
        for (qsizetype next = graphemes.toNextBoundary(); next > 0; next = graphemes.toNextBoundary()) {
            bytes += QStringView(stem).mid(cut, next - cut).toUtf8().size();
            if (bytes > room) break;
            cut = next;
        }
        // A first character too long for a name alone (a letter under a pile of marks) keeps its
        // letter and the marks that fit.
        if (cut == 0) {
            bytes = 0;
            for (qsizetype i = 0; i < stem.size();) {
                const qsizetype width = stem.at(i).isHighSurrogate() && i + 1 < stem.size() ? 2 : 1;
                bytes += QStringView(stem).mid(i, width).toUtf8().size();
                if (bytes > room) break;
                i += width;
                cut = i;
            }
        }
        stem.truncate(cut);
    }
    return stem + suffix;
}

QFileDialog* ExportFormat::exportCall(const CallRecord& call, const std::vector<Turn>& turns,
                                     std::function<void()> done) const {
    auto* panel = new QFileDialog;
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setNameFilter(QStringLiteral("*.") + rawValue());
    panel->setDefaultSuffix(rawValue());
    panel->setDirectory(paths::documentsDir());
    panel->selectFile(proposedFileName(call.title, call.date));
    const ExportFormat format = *this;
    QObject::connect(panel, &QFileDialog::fileSelected, panel,
                     [format, call, turns, done = std::move(done)](const QString& destination) {
                         if (destination.isEmpty()) return;
                         // Runs on by itself; the dropped task handle does not end it.
                         (void)writeOrAlert(format, call, turns, destination, done);
                     });
    panel->open();
    return panel;
}

QCoro::Task<void> ExportFormat::write(CallRecord call, std::vector<Turn> turns, QString destination) const {
    switch (value_) {
    case md: library::writeChosenFile(destination, markdown(call, turns).toUtf8()); break;
    case txt: library::writeChosenFile(destination, plainText(turns).toUtf8()); break;
    case srt: library::writeChosenFile(destination, subtitles(turns).toUtf8()); break;
    case docx: library::writeChosenFile(destination, wordDocument(call, turns)); break;
    case m4a: {
        // Both tracks mixed at their offsets, as the player plays them.
        QCoro::Task<void> mixed = TrackMixer::exportAudio(call.url, destination);
        co_await std::move(mixed);
        break;
    }
    }
}

QString ExportFormat::plainText(const std::vector<Turn>& turns) {
    QStringList blocks;
    for (const Turn& t : turns)
        blocks.append(QLatin1Char('[') + clockText(t.start) + QStringLiteral("] ") + speakerDisplayName(t.speaker) +
                      QStringLiteral(": ") + t.text);
    return blocks.join(QStringLiteral("\n\n")) + QLatin1Char('\n');
}

QString ExportFormat::subtitles(const std::vector<Turn>& turns) {
    QStringList cues;
    for (size_t i = 0; i < turns.size(); ++i) cues.append(srtCue(int(i), turns[i]));
    return cues.join(QLatin1Char('\n'));
}

QString ExportFormat::srtCue(int index, const Turn& turn) {
    // A cue shorter than a second could not be read.
    const double end = turn.end <= turn.start + 1 ? turn.start + 1 : turn.end;
    return QString::number(index + 1) + QLatin1Char('\n') + srtTime(turn.start) + QStringLiteral(" --> ") +
           srtTime(end) + QLatin1Char('\n') +
           subtitleText(speakerDisplayName(turn.speaker) + QStringLiteral(": ") + turn.text) + QLatin1Char('\n');
}

QString ExportFormat::srtTime(double seconds) {
    // A negative time would make a stamp that no player reads; it counts as the start.
    const int64_t ms = std::max<int64_t>(0, std::llround(seconds * 1000));
    const int64_t hours = ms / 3600000;
    const int64_t minutes = ms / 60000 - 60 * hours;
    const int64_t secs = ms / 1000 - 60 * (ms / 60000);
    return QString::asprintf("%02lld:%02lld:%02lld,%03lld", (long long)hours, (long long)minutes, (long long)secs,
                             (long long)(ms % 1000));
}

}  // namespace zelmor
