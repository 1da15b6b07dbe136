/*
 * Chooses the words, colours and kinds of content for the island from the state passed in, and
 * keeps nothing between calls. contentOf reduces a panel and the recording flag to one Content,
 * from which contentName and contentKey make strings. The chip functions pair names with colours
 * that speakerColors gives for a whole list of names. Optional parts of a caption, such as the
 * service or the app, are appended only when present.
 */
#include "IslandTexts.h"

#include "OutsideText.h"
#include "Palette.h"
#include "SpeakersKit.h"
#include "TextHelpers.h"

#include <cmath>

namespace zelmor::island {

namespace {

// The island draws in the dark forms of the shared colours.
QColor dark(const AdaptiveColor& c) { return c.dark; }

// Goes by the beginning of the name alone, so whatever follows the word, such as a number, makes
// no difference.
bool unnamed(const QString& name) { return name.startsWith(QStringLiteral(u"Собеседник")); }

}  // namespace

// The first case that holds wins: a stalled microphone hides the speaker, and with nobody speaking
// the plain recording label is shown. The guess function must be set, as it is called for whoever
// is speaking; a guessed name is marked with a question mark.
CompactLabel compactLabel(bool micStalled, const std::optional<QString>& speaking, const QStringList& heard,
                          const std::function<std::optional<QString>(const QString&)>& guess) {
    if (micStalled) return {QStringLiteral(u"Нет микрофона"), dark(palette::amber())};
    if (!speaking) return {QStringLiteral(u"Запись"), palette::faintWhite()};
    // The user's own label is put ahead of the voices heard before colours are given out. A
    // speaker missing from the list falls back to the first speaker colour.
    const QHash<QString, AdaptiveColor> colors = speakerColors(QStringList{QStringLiteral(u"Я")} + heard);
    const QColor color = dark(colors.value(*speaking, palette::speakers()[0]));
    if (const std::optional<QString> name = guess(*speaking)) return {*name + QLatin1Char('?'), color};
    return {speakerDisplayName(*speaking), color};
}

CompactLabel notWrittenLabel() { return {QStringLiteral(u"Не записывается"), dark(palette::amber())}; }

Content contentOf(const IslandPanel& panel, bool isRecording) {
    switch (panel.kind) {
    case IslandPanel::Kind::meeting: return Content::meeting;
    case IslandPanel::Kind::call: return Content::call;
    case IslandPanel::Kind::callEnded: return Content::callEnded;
    case IslandPanel::Kind::newVoice:
        // A voice counts as known only when its payload carries a guess; a missing payload gives
        // the new voice's content.
        return panel.voicePayload() && panel.voicePayload()->guess ? Content::knownVoice : Content::newVoice;
    case IslandPanel::Kind::none: return Content::nothing;
    case IslandPanel::Kind::record: return isRecording ? Content::recording : Content::idle;
    case IslandPanel::Kind::history: return Content::history;
    }
    return Content::nothing;
}

QString contentName(Content content) {
    // Indexed by the enumerator's number, so the names must stand in the order in which Content
    // declares its values, and a value past the ninth would read beyond the array.
    static const char* const names[] = {"meeting", "call",      "callEnded", "knownVoice", "newVoice",
                                        "nothing", "recording", "idle",      "history"};
    return QLatin1String(names[int(content)]);
}

QString contentKey(const IslandPanel& panel, bool isRecording) {
    const Content content = contentOf(panel, isRecording);
    QString key = contentName(content);
    // The id tells two voices in a row apart although their content is the same: ids a and b give
    // newVoice:a and newVoice:b.
    if (const NewVoice* voice = panel.voicePayload()) key += QLatin1Char(':') + voice->id;
    return key;
}

bool noticeShown(const IslandPanel& panel, const std::optional<QString>& notice) {
    return notice && (panel.kind == IslandPanel::Kind::newVoice || panel.kind == IslandPanel::Kind::record);
}

// Every kind but history selects the record tab, and so does having no panel open.
bool recordTabSelected(const IslandPanel& panel) { return panel.kind != IslandPanel::Kind::history; }

QString recordingCaption(const std::optional<QString>& appName) {
    QString text = QStringLiteral(u"Идёт запись");
    if (appName) text += QStringLiteral(u" · ") + *appName;
    return text;
}

std::vector<ChipLook> participantChips(const std::vector<Participant>& participants,
                                       const std::optional<QString>& speaking,
                                       const std::function<std::optional<QString>(const QString&)>& guess) {
    // The names are gathered first because speakerColors works on the whole list, not on one
    // participant at a time.
    QStringList names;
    for (const Participant& p : participants) names << p.name;
    const QHash<QString, AdaptiveColor> colors = speakerColors(names);
    std::vector<ChipLook> out;
    for (const Participant& p : participants) {
        ChipLook chip;
        chip.name = p.name;
        chip.color = dark(colors.value(p.name, palette::gray()));
        chip.active = speaking && *speaking == p.name;
        chip.dashed = unnamed(p.name);
        if (chip.dashed) {
            // A guess is asked for only when the participant is unnamed; having none leaves an
            // empty string.
            chip.guess = guess(p.name).value_or(QString());
        } else {
            // Half opacity marks a name not yet confirmed. Unnamed chips keep the default opacity,
            // as their dashed look already sets them apart.
            chip.opacity = p.confirmed ? 1 : 0.5;
        }
        out.push_back(chip);
    }
    return out;
}

QString silentHint() { return QStringLiteral(u"Собеседников пока не слышно"); }

QString noSystemAudioHint() {
    return QStringLiteral(u"Собеседников пока не слышно. Если звук на компьютере играет, проверь, что он идёт на "
                          u"устройство вывода по умолчанию.");
}

QString micStalledHint() {
    return QStringLiteral(
        u"Микрофон не присылает звук, подключаю его заново. Если не помогло, проверь, какой микрофон выбран в системе.");
}

QString micGoneHint() {
    return QStringLiteral(u"Микрофон пропал из системы: пока его нет, на его дорожку пишется тишина. Подключи его "
                          u"или выбери другой микрофон в системе.");
}

QString stopToolTip() { return QStringLiteral(u"Остановить запись (Ctrl+Alt+Super+R)"); }

QString idleSubtitle(const std::optional<Meeting>& armed) {
    if (!armed) return QStringLiteral(u"Твой голос и собеседники — в отдельные дорожки. Ctrl+Alt+Super+R");
    return QStringLiteral(u"Предложу записать «") + armed->title + QStringLiteral(u"», когда начнётся звонок");
}

QString startTitle(bool busy) { return busy ? QStringLiteral(u"Запускаю…") : QStringLiteral(u"Начать запись"); }

QString meetingCaption(double secondsToStart, const std::optional<QString>& service) {
    // Rounded up, so 61 seconds read as 2 minutes and 60 as 1. Zero, or a start already past,
    // comes out below 1 and reads as starting now.
    const double minutes = std::ceil(secondsToStart / 60);
    QString text = minutes < 1 ? QStringLiteral(u"Начинается")
                               : QStringLiteral(u"Через ") + QString::number(qint64(minutes)) + QStringLiteral(u" мин");
    if (service) text += QStringLiteral(u" · ") + *service;
    return text;
}

// Converted to local time first, so that both ends of a timeSpan read in the user's zone whatever
// zone they came in.
QString shortTime(const QDateTime& time) { return shortTimeText(time.toLocalTime().time()); }

QString timeSpan(const QDateTime& start, const QDateTime& end) { return shortTime(start) + u'–' + shortTime(end); }

std::vector<ChipLook> attendeeChips(const QStringList& attendees) {
    // Colours are worked out over all attendees, before the list is cut to the first eight for the
    // chips; a shorter list is taken whole.
    const QHash<QString, AdaptiveColor> colors = speakerColors(attendees);
    std::vector<ChipLook> out;
    for (const QString& name : attendees.mid(0, 8)) {
        ChipLook chip;
        chip.name = name;
        chip.color = dark(colors.value(name, palette::gray()));
        out.push_back(chip);
    }
    return out;
}

QString callCaption(const QString& appName) { return appName + QStringLiteral(u" включил микрофон"); }

QString calendarNowLine(const std::optional<Meeting>& current) {
    return current ? QStringLiteral(u"В календаре сейчас: ") + current->title : QString();
}

QString callEndedCaption(const QString& appName) { return appName + QStringLiteral(u" отпустил микрофон"); }

QString knownVoiceCaption(double at) { return QStringLiteral(u"Знакомый голос · ") + clockText(at); }

QString knownVoiceHeadline(const QString& guess) { return QStringLiteral(u"Похоже, это ") + guess; }

QString newVoiceCaption(double at) { return QStringLiteral(u"Новый голос · ") + clockText(at); }

QString namePlaceholder(const QStringList& invited) {
    return invited.isEmpty() ? QStringLiteral(u"Имя") : QStringLiteral(u"Другое имя");
}

// On the name as it would be saved.
QString nameProblem(const QString& name) { return SpeakersKit::nameLengthProblem(typedName(name)).value_or(QString()); }

// A name that typedName leaves empty cannot be saved, even where nameProblem has nothing to say.
// The raw name goes to both, as nameProblem applies typedName itself.
bool canSave(const QString& name) { return !typedName(name).isEmpty() && nameProblem(name).isEmpty(); }

QString callInfoLine(const QDateTime& date, double duration) {
    return dayText(date) + QStringLiteral(", ") + shortTime(date) + QStringLiteral(u" · ") + durationText(duration);
}

}  // namespace zelmor::island
