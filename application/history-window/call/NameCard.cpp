/*
 * Picks the one card to show and works it out again when its sources are replaced or a hint is
 * dismissed. Guesses go first, in the order of the call's speakers; hints are looked at only when
 * no speaker has a guess. The call and turns are held by reference, so a change in them reaches
 * the card only with the next update().
 */
#include "NameCard.h"

namespace zelmor {

NameCard::NameCard(const CallRecord& call, const std::vector<Turn>& turns, QObject* parent)
    : QObject(parent), call_(call), turns_(turns) {}

void NameCard::setSources(NameHints hints, std::map<QString, CallLibrary::Guess> guesses) {
    hints_ = std::move(hints);
    guesses_ = std::move(guesses);
    update();
}

QVariantMap NameCard::guessNames() const {
    QVariantMap out;
    for (const auto& [label, guess] : guesses_) out.insert(label, guess.name);
    return out;
}

// The returned reference is to the member itself, so a later setSources() changes what it refers
// to.
const NameHints& NameCard::dismiss(const NameHint& hint) {
    hints_.dismissed.append(hint.id());
    update();
    return hints_;
}

void NameCard::update() {
    QVariantMap next;
    for (const QString& label : call_.speakers) {
        const auto guess = guesses_.find(label);
        // A guess for a label outside the call's speakers makes no card, though guessNames() still
        // lists it.
        if (guess == guesses_.end()) continue;
        // The longest turn of the speaker; of equal ones the first.
        int longest = -1;
        // Below zero, so that a turn of no length can still be chosen. With no turn of this
        // speaker, longest stays -1.
        double length = -1;
        for (const Turn& t : turns_)
            if (t.speaker == label && t.end - t.start > length) {
                length = t.end - t.start;
                longest = t.id;
            }
        next = {{QStringLiteral("kind"), QStringLiteral("guess")},
                {QStringLiteral("speaker"), label},
                {QStringLiteral("key"), guess->second.voice},
                {QStringLiteral("name"), guess->second.name},
                {QStringLiteral("listenTurn"), longest}};
        break;
    }
    if (next.isEmpty()) {
        const std::vector<NameHint> visible = hints_.visible(turns_);
        if (!visible.empty())
            next = {{QStringLiteral("kind"), QStringLiteral("hint")},
                    {QStringLiteral("speaker"), visible.front().speaker},
                    {QStringLiteral("name"), visible.front().name},
                    {QStringLiteral("quote"), visible.front().quote}};
    }
    // Whole maps are compared: sources that give the same card again emit nothing.
    if (next == card_) return;
    card_ = std::move(next);
    Q_EMIT changed();
}

}  // namespace zelmor
