#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <vector>

namespace zelmor::rows {

// One dot of a call's speaker row.
struct Dot {
    QString letter;  // "?" for every other-side label, else the first character upper-cased
    QColor color;    // the speaker's colour mixed 30 % towards black
    bool operator==(const Dot&) const = default;
};
// The first three speakers of a call as dots, in the appearance asked for.
std::vector<Dot> speakerDots(const QStringList& speakers, bool dark);
// "+N" for the speakers past the first three; empty for three or fewer.
QString overflowText(const QStringList& speakers);
// One speaker of a call's preview: its label, shown name and colour.
struct SpeakerLine {
    QString label;
    QString name;
    QColor color;
    bool operator==(const SpeakerLine&) const = default;
};
// The preview lists this many speakers at most, and then how many more there are.
inline constexpr qsizetype previewSpeakers = 8;
// The first previewSpeakers speakers, in the appearance asked for; their colours are those of
// the whole call (a speaker's colour follows only the speakers before it).
std::vector<SpeakerLine> previewLines(const QStringList& speakers, bool dark);
// "и ещё N" for `count` speakers more than `shown`; empty when none is left out.
QString moreText(qsizetype count, qsizetype shown);
// What a screen reader says for the row: every speaker's shown name.
QString participantsLabel(const QStringList& speakers);

// A colour mixed towards black by `amount` in a perceptual colour space (OKLab).
QColor towardBlack(const QColor& color, double amount);

// What ending an edit of a call's title does.
enum class TitleCommit {
    ignore,        // the edit already ended, or another row's edit is running
    end,           // the edit ends without writing: Escape, or the text is the title as it was
    endAndRename,  // the edit ends and the call gets the text as its title
};
TitleCommit titleCommit(const QString& renaming, const QString& callId, bool save, const QString& text,
                        const QString& title);

}  // namespace zelmor::rows
