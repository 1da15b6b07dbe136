#pragma once

#include "CallLibrary.h"
#include "CallRecord.h"
#include "NameHints.h"
#include "Turn.h"

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <map>
#include <vector>

namespace zelmor {

// The card under a call page's speaker chips: the voice library's guess for a speaker, else the
// analysis' first name hint that the speaker's words bear out. It reads the page's call and turns,
// which outlive it. Main thread.
class NameCard : public QObject {
    Q_OBJECT
public:
    NameCard(const CallRecord& call, const std::vector<Turn>& turns, QObject* parent = nullptr);

    // The guesses and hints as last read from the call folder; the card follows them.
    void setSources(NameHints hints, std::map<QString, CallLibrary::Guess> guesses);
    const NameHints& hints() const { return hints_; }
    const std::map<QString, CallLibrary::Guess>& guesses() const { return guesses_; }
    // Label to the library name its voice was guessed to be.
    QVariantMap guessNames() const;

    // {} for none, else {kind: "guess" | "hint", speaker, name, and for a guess key and listenTurn
    // (a turn id, or -1), for a hint quote}.
    const QVariantMap& card() const { return card_; }
    bool isEmpty() const { return card_.isEmpty(); }
    bool isGuess() const { return kind() == QStringLiteral("guess"); }
    bool isHint() const { return kind() == QStringLiteral("hint"); }
    QString speaker() const { return field("speaker"); }
    QString name() const { return field("name"); }
    QString key() const { return field("key"); }
    // The hint the card shows, when it shows one.
    NameHint hint() const { return NameHint{speaker(), name(), field("quote")}; }

    // Marks the hint dismissed: the card moves on at once. Returns the hints to write.
    const NameHints& dismiss(const NameHint& hint);

Q_SIGNALS:
    void changed();

private:
    void update();
    QString kind() const { return field("kind"); }
    QString field(const char* name) const { return card_.value(QLatin1String(name)).toString(); }

    const CallRecord& call_;
    const std::vector<Turn>& turns_;
    NameHints hints_;
    std::map<QString, CallLibrary::Guess> guesses_;
    QVariantMap card_;
};

}  // namespace zelmor
