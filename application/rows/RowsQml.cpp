/*
 * Turns the call rows' rules into values QML can read: lists of maps, plain strings and short
 * words that name an outcome. The Rows singleton keeps no state and hands its questions on.
 * PreviewHover does keep state: a pointer entry starts its one-shot timer, the timeout shows the
 * preview, and leaving or switching off stops the one and hides the other.
 */
#include "RowsQml.h"

#include "CallLibrary.h"
#include "RowRules.h"

#include <QtQml/qqmlextensionplugin.h>

// The rows' views name the application model's type: whoever loads them gets its module.
Q_IMPORT_QML_PLUGIN(Zelmor_CorePlugin)

namespace zelmor {

QVariantList RowsQml::dots(const QStringList& speakers, bool dark) const {
    QVariantList out;
    for (const rows::Dot& d : rows::speakerDots(speakers, dark))
        out << QVariantMap{{QStringLiteral("letter"), d.letter}, {QStringLiteral("color"), d.color}};
    return out;
}

QString RowsQml::overflow(const QStringList& speakers) const { return rows::overflowText(speakers); }
QString RowsQml::participants(const QStringList& speakers) const { return rows::participantsLabel(speakers); }

QVariantList RowsQml::previewSpeakers(const QStringList& speakers, bool dark) const {
    QVariantList out;
    for (const rows::SpeakerLine& s : rows::previewLines(speakers, dark))
        out << QVariantMap{{QStringLiteral("label"), s.label}, {QStringLiteral("name"), s.name}, {QStringLiteral("color"), s.color}};
    return out;
}

QString RowsQml::moreSpeakers(const QStringList& speakers) const {
    return rows::moreText(speakers.size(), rows::previewSpeakers);
}

QString RowsQml::titleProblem(const QString& text) const { return CallLibrary::titleProblem(text).value_or(QString()); }

// The views get a word instead of the enum, so these three strings must match what they compare
// with. The last return covers a value outside the enumerators.
QString RowsQml::commit(const QString& renaming, const QString& callId, bool save, const QString& text,
                        const QString& title) const {
    switch (rows::titleCommit(renaming, callId, save, text, title)) {
    case rows::TitleCommit::ignore: return QStringLiteral("ignore");
    case rows::TitleCommit::end: return QStringLiteral("end");
    case rows::TitleCommit::endAndRename: return QStringLiteral("rename");
    }
    return QStringLiteral("ignore");
}

PreviewHover::PreviewHover(QObject* parent) : QObject(parent) {
    wait_.setSingleShot(true);
    // Qt's default coarse timer may be off by 5 percent, here 30 ms of the 600.
    wait_.setTimerType(Qt::PreciseTimer);
    wait_.setInterval(restMs);
    connect(&wait_, &QTimer::timeout, this, [this] { setShown(true); });
}

void PreviewHover::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    Q_EMIT enabledChanged();
    // Switched on, it waits for the pointer's next entry.
    if (!enabled) {
        wait_.stop();
        setShown(false);
    }
}

// Stopping first makes a repeated entry count from zero: entries at 0 and 400 ms open the preview
// at 1000 ms. An entry while it is already shown leaves it open.
void PreviewHover::hover(bool inside) {
    wait_.stop();
    if (!inside || !enabled_) {
        setShown(false);
        return;
    }
    wait_.start();
}

void PreviewHover::setShown(bool shown) {
    if (shown == shown_) return;
    shown_ = shown;
    Q_EMIT shownChanged();
}

}  // namespace zelmor
