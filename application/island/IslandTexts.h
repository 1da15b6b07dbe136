#pragma once

#include "IslandPanel.h"

#include <QColor>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace zelmor::island {

// The left label of the closed island while recording: the microphone's stall, the name of who
// speaks now (a guessed name with "?"), or "Запись".
struct CompactLabel {
    QString text;
    QColor color;
    bool operator==(const CompactLabel&) const = default;
};
CompactLabel compactLabel(bool micStalled, const std::optional<QString>& speaking, const QStringList& heard,
                          const std::function<std::optional<QString>(const QString&)>& guess);
// The same while the recording cannot be written: before everything else.
CompactLabel notWrittenLabel();

// What the open island shows under its header for a panel.
enum class Content { meeting, call, callEnded, knownVoice, newVoice, nothing, recording, idle, history };
Content contentOf(const IslandPanel& panel, bool isRecording);
// A new identity for every content that must start with fresh view state: each voice prompt
// lives as long as its voice is shown.
QString contentKey(const IslandPanel& panel, bool isRecording);
QString contentName(Content content);

// The model's notice shows on the record tab and on the voice prompts only.
bool noticeShown(const IslandPanel& panel, const std::optional<QString>& notice);
// The record tab is selected under every panel but the history.
bool recordTabSelected(const IslandPanel& panel);

// The recording panel.
QString recordingCaption(const std::optional<QString>& appName);
struct ChipLook {
    QString name;
    QColor color;
    bool active = false;
    bool dashed = false;   // a voice without a name: a button that opens its naming prompt
    QString guess;
    double opacity = 1;    // an attendee not heard yet is faded
    bool operator==(const ChipLook&) const = default;
};
std::vector<ChipLook> participantChips(const std::vector<Participant>& participants,
                                       const std::optional<QString>& speaking,
                                       const std::function<std::optional<QString>(const QString&)>& guess);
QString silentHint();
QString noSystemAudioHint();
QString micStalledHint();
QString micGoneHint();
QString stopToolTip();

// The idle panel.
QString idleSubtitle(const std::optional<Meeting>& armed);
QString startTitle(bool busy);

// The prompts.
QString meetingCaption(double secondsToStart, const std::optional<QString>& service);
QString timeSpan(const QDateTime& start, const QDateTime& end);
// The chips of a meeting's first 8 attendees, coloured among all of them.
std::vector<ChipLook> attendeeChips(const QStringList& attendees);
QString callCaption(const QString& appName);
QString calendarNowLine(const std::optional<Meeting>& current);
QString callEndedCaption(const QString& appName);
QString knownVoiceCaption(double at);
QString knownVoiceHeadline(const QString& guess);
QString newVoiceCaption(double at);
QString namePlaceholder(const QStringList& invited);
// Why the typed name cannot be saved as it stands (too long), or empty.
QString nameProblem(const QString& name);
// A name with something in it, and not too long.
bool canSave(const QString& name);

// The history list's row: day, start time and length.
QString callInfoLine(const QDateTime& date, double duration);
// The short time of the user's locale, without the date.
QString shortTime(const QDateTime& time);

}  // namespace zelmor::island
