// Task candidates of a summary job: placing them on the transcript, the check requests' texts,
// judging the verdicts and sorting the judged items into tasks and possible tasks.
#include "Summarizer.h"

#include "Graphemes.h"
#include "Helpers.h"
#include "Prompts.h"
#include "CallLibrary.h"
#include "Speakers.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace zelmor {

namespace {

constexpr qsizetype kShortestQuote = 6;
constexpr double kDoubleWindow = 5.0;
constexpr qsizetype kBatch = 8;
constexpr qsizetype kHistoryRecords = 12;
constexpr qsizetype kHistoryQuote = 160;
constexpr double kContextBefore = 20.0;
constexpr double kContextAfter = 35.0;
constexpr double kJokeWindow = 15.0;
constexpr double kTaskThreshold = 0.7;
constexpr double kMaybeThreshold = 0.3;

// Expects the output of normalizedText and compares the whole text, so a deadline that merely
// contains one of these words is kept.
bool isEmptyDeadline(const QString& normalized) {
    static const QStringList values{QString(), QStringLiteral(u"не указан"), QStringLiteral(u"не указано"),
                                    QStringLiteral(u"нет"), QStringLiteral(u"не назван"),
                                    QStringLiteral(u"пустая строка")};
    return values.contains(normalized);
}

// The pieces match anywhere inside a word, which covers its inflected forms. They are in lower
// case and the match is case-sensitive, so the caller must lower the text first.
const QRegularExpression& jokePattern() {
    static const QRegularExpression re(QStringLiteral(u"шучу|шутк|ахах|хаха|смех"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

bool withinWindow(double a, double b) { return std::fabs(a - b) <= kDoubleWindow; }

// Stable, so items with equal times keep the order in which they were added.
void sortByTime(std::vector<CallSummary::Item>& items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const CallSummary::Item& a, const CallSummary::Item& b) { return a.at < b.at; });
}

}  // namespace

std::vector<CallSummary::Item> Summarizer::mergeCandidates(const std::vector<Tasks::Item>& items,
                                                           const std::vector<Phrase>& phrases) {
    // One searchable text; each phrase remembers where its words begin in it.
    QString text;
    // Since the phrases are joined into one text, a quote may run across several of them; it is
    // placed on the phrase where it begins. The blank added after each phrase keeps the begins
    // strictly rising, even for a phrase without words.
    std::vector<qsizetype> begins;
    begins.reserve(phrases.size());
    for (const Phrase& p : phrases) {
        begins.push_back(text.size());
        text += normalizedText(p.text);
        text += u' ';
    }

    std::vector<CallSummary::Item> accepted;
    for (const Tasks::Item& item : items) {
        const QString quote = normalizedText(item.quote);
        if (scalarCount(quote) < kShortestQuote) continue;
        const qsizetype at = text.indexOf(quote);
        if (at < 0) continue;
        // Finds the last phrase that begins at or before the match. With begins 0 and 3 and a
        // match at 10, upper_bound gives the end and one step back is the second phrase. The first
        // begin is 0, so the step back never leaves the vector.
        const auto it = std::upper_bound(begins.begin(), begins.end(), at);
        const Phrase& phrase = phrases[size_t(it - begins.begin() - 1)];
        // Closeness in time alone makes a double; the wording is not compared, and the item met
        // first stays. Next to an accepted item at 100, one at 104 is dropped and one at 106 is
        // kept.
        const bool doubled = std::any_of(accepted.begin(), accepted.end(), [&](const CallSummary::Item& c) {
            return withinWindow(c.at, phrase.start);
        });
        if (doubled) continue;
        CallSummary::Item candidate;
        candidate.what = item.what;
        candidate.due = item.due;
        candidate.quote = item.quote;
        candidate.at = phrase.start;
        candidate.said = phrase.speaker;
        accepted.push_back(std::move(candidate));
    }
    sortByTime(accepted);
    return accepted;
}

QString Summarizer::ownerHistory() {
    try {
        const auto edits = SpeakersKit::loadPrivate<std::vector<Edit>>(CallLibrary::taskEditsURL());
        return edits ? ownerHistory(*edits) : QString();
    } catch (const std::exception&) {
        return {};  // a damaged record of decisions only costs the hint
    }
}

QString Summarizer::ownerHistory(const std::vector<Edit>& edits) {
    QStringList lines;
    // Of 20 decisions the last 12 are used, starting at index 8. The size is compared first
    // because an unsigned subtraction would wrap round for a shorter list. Records with an empty
    // quote are skipped but still count among the 12.
    const size_t from = edits.size() > size_t(kHistoryRecords) ? edits.size() - size_t(kHistoryRecords) : 0;
    for (size_t i = from; i < edits.size(); ++i) {
        const Edit& e = edits[i];
        if (e.quote.isEmpty()) continue;
        lines.append(QStringLiteral(u"- «") + leadingCharacters(e.quote, kHistoryQuote) + QStringLiteral(u"» → ") +
                     (e.task ? QStringLiteral(u"это задача") : QStringLiteral(u"это НЕ задача")));
    }
    if (lines.isEmpty()) return {};
    // The block brings its own blank line in front, so checkPrompt can insert it as it is, and an
    // empty history leaves no gap.
    return QStringLiteral(u"\n\n") + prompts::historyHeader + u'\n' + lines.join(u'\n');
}

QString Summarizer::contextLines(const std::vector<Phrase>& phrases, double at) {
    std::vector<Phrase> near;
    // A phrase is chosen by its start alone, both ends included: for a candidate at 100, starts
    // from 80 to 135. The window reaches further forward, where the reply to the quoted words is
    // found.
    for (const Phrase& p : phrases)
        if (p.start >= at - kContextBefore && p.start <= at + kContextAfter) near.push_back(p);
    return lines(near, QStringLiteral("  ")).join(u'\n');
}

QString Summarizer::candidateBlock(int number, const CallSummary::Item& candidate, const std::vector<Phrase>& phrases) {
    return QString::number(number) + QStringLiteral(". ") + candidate.what + QStringLiteral(u"\n  сказал(а) ") +
           candidate.said.value_or(QString()) + QStringLiteral(u": «") + candidate.quote + QStringLiteral(u"»") +
           QStringLiteral(u"\n  Разговор:\n") + contextLines(phrases, candidate.at);
}

// The names listed here are the ones verdict later accepts as the person asked, so both must be
// given the same participants.
QString Summarizer::checkPrompt(const QStringList& participants, const QString& history, const QString& body) {
    QString prompt = prompts::checkIntro + participants.join(QStringLiteral(", ")) + u'.';
    for (const QString& rule : prompts::checkRules) prompt += u'\n' + rule;
    return prompt + history + QStringLiteral("\n\n") + body;
}

QStringList Summarizer::checkBodies(const std::vector<CallSummary::Item>& candidates,
                                    const std::vector<Phrase>& phrases) {
    QStringList bodies;
    // Numbers run on across the batches: 20 candidates are sent as 1 to 8, 9 to 16 and 17 to 20. A
    // verdict's n therefore points to one candidate, whichever reply it came in.
    for (size_t first = 0; first < candidates.size(); first += size_t(kBatch)) {
        const size_t last = std::min(candidates.size(), first + size_t(kBatch));
        QStringList blocks;
        for (size_t i = first; i < last; ++i) blocks.append(candidateBlock(int(i + 1), candidates[i], phrases));
        QString body;
        if (first > 0) {
            // Earlier candidates, so that the model can name a repeat by number.
            QStringList earlier;
            for (size_t i = 0; i < first; ++i) earlier.append(QString::number(i + 1) + QStringLiteral(". ") + candidates[i].what);
            body = prompts::checkedAlready + u'\n' + earlier.join(u'\n') + QStringLiteral("\n\n");
        }
        bodies.append(body + blocks.join(QStringLiteral("\n\n")));
    }
    return bodies;
}

QSet<QString> Summarizer::stems(const QString& text) {
    QSet<QString> out;
    // Words of up to three characters are left out, as they would link unrelated tasks. Five
    // leading characters stand for the rest, so "отправить" and "отправлю" both give "отпра".
    for (const QString& word : wordTokens(text))
        if (graphemeCount(word) > 3) out.insert(leadingCharacters(word, 5));
    return out;
}

std::optional<CallSummary::Item> Summarizer::verdict(qsizetype index, const std::vector<Checks::Item>& verdicts,
                                                     const std::vector<CallSummary::Item>& candidates,
                                                     const QStringList& participants,
                                                     const std::vector<Phrase>& phrases) {
    // Searched from the back, so the last verdict wins when a number occurs twice. A candidate the
    // model gave no verdict on is dropped.
    const auto found = std::find_if(verdicts.rbegin(), verdicts.rend(),
                                    [&](const Checks::Item& v) { return v.n == index + 1; });
    if (found == verdicts.rend()) return std::nullopt;
    const Checks::Item& v = *found;
    if (v.cancelled) return std::nullopt;

    const CallSummary::Item& candidate = candidates[size_t(index)];
    // Only an earlier candidate can be the original: number 5 may repeat 1 to 4. Zero, its own
    // number and later ones are ignored, which also keeps the index below within range.
    if (v.same >= 1 && v.same <= index) {
        // A repeat only when the two texts share a stem; otherwise the claim is not believed.
        if (stems(candidate.what).intersects(stems(candidates[size_t(v.same - 1)].what))) return std::nullopt;
    }

    QString doer;
    // A doer is set only for these two answers, and a person asked must be spelled exactly like a
    // participant. In other cases it stays empty and adds nothing to the confidence.
    if (v.how == QStringLiteral(u"сам")) doer = candidate.said.value_or(QString());
    else if (v.how == QStringLiteral(u"просят") && participants.contains(v.asked)) doer = v.asked;
    if (doer == SpeakersKit::unsureSpeaker) doer.clear();

    QString due = candidate.due;
    if (isEmptyDeadline(normalizedText(due))) due.clear();

    // The weights add up to 1. Reaching kTaskThreshold takes both action and agreed (0.75);
    // without agreed the most is 0.6, without action 0.65, which makes a possible task at best.
    double confidence = 0;
    if (v.action) confidence += 0.35;
    if (v.agreed) confidence += 0.4;
    if (!doer.isEmpty()) confidence += 0.15;
    if (!due.isEmpty()) confidence += 0.1;

    bool joke = v.joke;
    if (!joke) {
        QStringList said;
        for (const Phrase& p : phrases)
            if (p.start >= candidate.at && p.start <= candidate.at + kJokeWindow) said.append(p.text.toLower());
        joke = jokePattern().match(said.join(u' ')).hasMatch();
    }
    // Even a full score is halved to 0.5, so a joke never becomes a task by itself, only a
    // possible one.
    if (joke) confidence *= 0.5;
    // Removes the tiny errors of adding doubles before sortItems compares. Action, doer and
    // deadline make 0.6, halved by a joke to 0.3, which lies exactly on kMaybeThreshold.
    confidence = std::round(confidence * 100) / 100;

    CallSummary::Item judged = candidate;
    judged.who = doer;
    judged.due = due;
    judged.confidence = confidence;
    return judged;
}

std::vector<CallSummary::Item> Summarizer::checkedItems(const std::vector<CallSummary::Item>& candidates,
                                                        const std::vector<Checks::Item>& verdicts,
                                                        const QStringList& participants,
                                                        const std::vector<Phrase>& phrases) {
    std::vector<CallSummary::Item> judged;
    // Each call gets the full candidate list, because a verdict may refer to any earlier entry,
    // including one already dropped.
    for (size_t i = 0; i < candidates.size(); ++i)
        if (auto item = verdict(qsizetype(i), verdicts, candidates, participants, phrases)) judged.push_back(std::move(*item));
    return judged;
}

Summarizer::Sorted Summarizer::sortItems(const std::vector<CallSummary::Item>& judged, const std::vector<double>& removed,
                                         const std::vector<CallSummary::Item>& manual) {
    // Items are recognised across analyses by time, not by text, since the model may word the same
    // task differently each time. A new item close to a removed or manual one is left out of both
    // lists.
    std::vector<double> blocked = removed;
    for (const auto& m : manual) blocked.push_back(m.at);

    Sorted sorted;
    for (const auto& item : judged) {
        if (std::any_of(blocked.begin(), blocked.end(), [&](double b) { return withinWindow(item.at, b); })) continue;
        const double c = item.confidence.value_or(0);
        if (c >= kTaskThreshold) sorted.tasks.push_back(item);
        else if (c >= kMaybeThreshold) sorted.maybe.push_back(item);
    }
    // Manual tasks enter whatever their confidence, so they are added after the thresholds and the
    // list is sorted again. The possible tasks keep the order of the judged items.
    sorted.tasks.insert(sorted.tasks.end(), manual.begin(), manual.end());
    sortByTime(sorted.tasks);
    return sorted;
}

}  // namespace zelmor
