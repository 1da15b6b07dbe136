#pragma once

#include "TextSearch.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

namespace zelmor {

// One recorded call as the lists show it, identified by its folder name.
struct CallRecord {
    QString url;    // the call folder, absolute
    QDateTime date;  // start time read from the folder name, local time
    QString title;
    std::optional<QString> app;  // shown name of the call application
    // Seconds; 0 when meta.json gives none, negative (unknown) when its number is none a call can
    // have: not finite, negative or beyond a day.
    double duration = 0;
    QStringList speakers;        // "Я" first when present
    bool hasTranscript = false;  // transcript.md exists
    QString searchText;          // lower-cased title, speakers and turn texts
    TextDigestRef searchDigest;  // of searchText, for the searches of the lists; may be missing
    std::optional<QString> summary;
    bool isEmpty = false;  // no turns and shorter than 10 s
    qint64 bytes = 0;      // disk space allocated to the folder's files
    // What of a call could not be read: a file larger than any call's (never read), its meta.json
    // (listed under its folder's date and default title) or its transcript.json.
    enum class Damage { none, tooLarge, description, transcript };
    Damage damage = Damage::none;
    bool damaged = false;     // damage is not none
    bool unfinished = false;  // a track waits uncompressed: its stop could not finish the call

    bool operator==(const CallRecord&) const = default;

    // The folder name.
    QString id() const;

    // Reads a call folder; nothing when the folder is no call: its name is not a start time
    // "yyyy-MM-dd_HH-mm-ss" or its meta.json (for an unfinished call that nobody records now, its
    // recording.json) is missing or an empty object. A meta.json beyond its bound, or one that does
    // not parse as an object, makes a damaged call with the default title, so that the user sees
    // it. Its texts come cleaned and bounded as texts from outside. Every reader of call folders
    // goes through here.
    static std::optional<CallRecord> read(const QString& folder);

    // The start time a folder name stands for (local time); nothing when it is not one.
    static std::optional<QDateTime> dateFromFolderName(const QString& name);
    // What a call with a file beyond its bound says, wherever it is shown.
    static QString damagedText();
    // What this call's damage says; empty for a whole call.
    QString damageText() const;
    // The longest a call's length may be read as: a day.
    static constexpr double longestDuration = 24 * 3600;
    // "Звонок " and the hour and minute of the date in the current locale.
    static QString defaultTitle(const QDateTime& date);
};

}  // namespace zelmor
