#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace zelmor {

// A voice heard during a recording and offered to the user.
struct NewVoice {
    QString id;                    // the speaker's label in the session, e.g. "Собеседник 1"
    double at = 0;                 // seconds into the other side's track
    std::optional<QByteArray> clip;  // a WAV file of at most 4 s of the voice
    std::optional<QString> guess;  // the library name this voice may be
    bool sure = false;             // the guess is sure

    bool operator==(const NewVoice&) const = default;
};

}  // namespace zelmor
