/*
 * Runs the two jobs on a call folder: one writes the summary, the tasks and the name hints, the
 * other answers a question. Both turn the transcript's phrases into speaker lines, pack these into
 * parts under a size budget and send the parts to the model one request after another. The replies
 * pass through the strict fromJson decoders, so one faulty reply ends the job with an exception.
 * Several part results are merged by a further request. The summary job first gathers all replies
 * in local variables, then closes the model, and only after that reads the owner's earlier
 * decisions and saves.
 */
#include "Summarizer.h"

#include "Helpers.h"
#include "LocalModel.h"
#include "Prompts.h"
#include "Speakers.h"
#include "ZelmorError.h"

#include <map>

namespace zelmor {

namespace {

// Both budgets count Unicode scalars of transcript text, not tokens or bytes; the instruction sent
// with a part is not included.
constexpr qsizetype kWholeBudget = 45000;
constexpr qsizetype kTaskBudget = 14000;
constexpr qsizetype kTailLines = 30;
constexpr qsizetype kFewestWords = 40;
constexpr qsizetype kLongestQuestion = 2000;
constexpr qsizetype kShortestNameQuote = 6;

QString noSpeech() { return QStringLiteral(u"В расшифровке нет речи"); }

// Runs the body and closes the model on the way out of a failure; the caller closes it after
// success itself, before any file is touched.
template <typename Body>
QCoro::Task<> closingOnFailure(LocalModel& llm, Body body) {
    // C++ allows no co_await inside a catch handler, so the exception is kept here, the model is
    // closed after the handler, and the exception is then thrown again.
    std::exception_ptr failure;
    try {
        co_await body();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    QCoro::Task<> closing = llm.close();
    co_await std::move(closing);
    std::rethrow_exception(failure);
}

}  // namespace

// The form in which quotes, transcript and names are compared. Both sides of a comparison must go
// through it, or a quote that differs only in its spacing would not be found.
QString normalizedText(const QString& text) { return wordTokens(text).join(u' '); }

// QString stores UTF-16, so size() counts a character outside the basic plane twice. Here a
// surrogate pair counts once: a letter followed by an emoji has size 3 and gives 2. A lone
// surrogate counts as one.
qsizetype scalarCount(const QString& text) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
        ++n;
    }
    return n;
}

// A reply keeps as many entries as its schema allows, and texts within their kind's bound.
constexpr qsizetype kMostPoints = 8, kMostTasks = 12, kMostChecks = 30, kMostNames = 8;

template <typename Decode>
auto firstOf(const nlohmann::json& list, qsizetype count, Decode decode) {
    // decltype does not evaluate its operand, so an empty list is never asked for its front; it
    // simply gives an empty vector.
    std::vector<decltype(decode(list.front()))> out;
    for (const auto& entry : list) {
        auto decoded = decode(entry);  // every entry is checked, also those past the count
        if (qsizetype(out.size()) < count) out.push_back(std::move(decoded));
    }
    return out;
}

// The values fill the struct by position. Title and line are both QString, so reordering the
// fields in the header without doing it here would still compile and swap them.
Summarizer::Brief Summarizer::Brief::fromJson(const nlohmann::json& v) {
    return Brief{strict::string(v, "title", bounds::title), strict::string(v, "line", bounds::sentence),
                 strict::strings(v, "summary", kMostPoints, bounds::sentence)};
}

Summarizer::Tasks Summarizer::Tasks::fromJson(const nlohmann::json& v) {
    return Tasks{firstOf(strict::array(v, "tasks"), kMostTasks, [](const nlohmann::json& item) {
        return Item{strict::string(item, "what", bounds::sentence), strict::string(item, "due", bounds::sentence),
                    strict::string(item, "quote", bounds::sentence)};
    })};
}

// Only the types of n and same are checked here, not their range. The verdict step looks n up
// among the candidates and tests same before using it as an index.
Summarizer::Checks Summarizer::Checks::fromJson(const nlohmann::json& v) {
    return Checks{firstOf(strict::array(v, "checks"), kMostChecks, [](const nlohmann::json& c) {
        Item item;
        item.n = strict::integer(c, "n");
        item.action = strict::boolean(c, "action");
        item.agreed = strict::boolean(c, "agreed");
        item.joke = strict::boolean(c, "joke");
        item.cancelled = strict::boolean(c, "cancelled");
        item.how = strict::string(c, "how", bounds::words);
        item.asked = strict::string(c, "asked", bounds::name);
        item.same = strict::integer(c, "same");
        return item;
    })};
}

Summarizer::Names Summarizer::Names::fromJson(const nlohmann::json& v) {
    return Names{firstOf(strict::array(v, "names"), kMostNames, [](const nlohmann::json& n) {
        return NameHint{strict::string(n, "speaker", bounds::name), strict::string(n, "name", bounds::name),
                        strict::string(n, "quote", bounds::sentence)};
    })};
}

// Lines::many keeps the line breaks of an answer; the default used for the other reply texts turns
// them into spaces.
Summarizer::Answer Summarizer::Answer::fromJson(const nlohmann::json& v) {
    return Answer{strict::string(v, "answer", bounds::answer, Lines::many)};
}

Summarizer::Edit Summarizer::Edit::fromJson(const nlohmann::json& v) {
    return Edit{strict::string(v, "quote", bounds::sentence), strict::boolean(v, "task")};
}

// A phrase joins the last line when the phrase just before it has the same speaker. A "hi", A
// "there", B "yes" become "A: hi there" and "B: yes", so two neighbouring lines never share a
// speaker. The prefix stands once per line, not before each joined text.
QStringList Summarizer::lines(const std::vector<Phrase>& phrases, const QString& prefix) {
    QStringList out;
    const QString* previous = nullptr;
    for (const Phrase& p : phrases) {
        if (previous && *previous == p.speaker) {
            out.last() += u' ' + p.text;
        } else {
            out.append(prefix + p.speaker + QStringLiteral(": ") + p.text);
        }
        previous = &p.speaker;
    }
    return out;
}

namespace {

// The UTF-16 index just after `count` scalars from `from` (or the end of the text).
qsizetype afterScalars(const QString& text, qsizetype from, qsizetype count) {
    qsizetype i = from;
    for (qsizetype n = 0; n < count && i < text.size(); ++n) {
        // A surrogate pair is stepped over as a whole, so a cut at the returned index cannot split
        // a character.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
        ++i;
    }
    return i;
}

// A line longer than the budget would overflow the server's context on every try: it is cut at
// blanks into pieces of at most the budget, each piece after the first again led by the
// speaker's label. A stretch without a blank is cut at the budget.
QStringList fittingPieces(const QString& line, qsizetype budget) {
    // With a budget below 1 no piece could hold anything and the loop below would not advance, so
    // the line is returned whole.
    if (budget < 1 || scalarCount(line) <= budget) return {line};
    QString head;
    const qsizetype colon = line.indexOf(QStringLiteral(": "));
    // The label is repeated only when it takes at most half the budget. With a budget of 20, a
    // label of 6 scalars leaves 14 for text; one of 11 is not repeated, and the line is cut from
    // its very start.
    if (colon >= 0 && scalarCount(line.left(colon + 2)) * 2 <= budget) head = line.left(colon + 2);
    QStringList pieces;
    qsizetype from = head.size();
    const qsizetype room = budget - scalarCount(head);
    while (from < line.size()) {
        qsizetype end = afterScalars(line, from, room);
        if (end < line.size()) {
            // The search starts at the cut itself, so a word that ends exactly there stays whole.
            // Requiring a blank after `from` keeps each piece non-empty and the loop moving.
            const qsizetype blank = line.lastIndexOf(u' ', end);
            if (blank > from) end = blank;
        }
        pieces.append(head + line.mid(from, end - from));
        // The blanks at the cut are dropped, so the next piece begins with a word and blanks at
        // the line's end do not produce a piece of their own.
        from = end;
        while (from < line.size() && line[from] == u' ') ++from;
    }
    return pieces;
}

}  // namespace

QStringList Summarizer::parts(const QStringList& input, qsizetype budget) {
    QStringList lines;
    for (const QString& line : input) lines.append(fittingPieces(line, budget));
    // Packing starts with one empty part, which is why empty input still gives one (empty) text,
    // and callers may count on a first result.
    QList<QStringList> packed{QStringList()};
    qsizetype running = 0;
    for (const QString& line : lines) {
        const qsizetype length = scalarCount(line);
        // With a budget of 10, lines of 6, 3 and 4 give two parts: 6 + 3 = 9 fits, 9 + 4 = 13 does
        // not. The second condition prevents an empty part in front of a line that is too long by
        // itself.
        if (running + length > budget && !packed.last().isEmpty()) {
            packed.append(QStringList());
            running = 0;
        }
        packed.last().append(line);
        running += length;
    }
    QStringList out;
    for (const QStringList& part : packed) out.append(part.join(u'\n'));
    return out;
}

// A proposal counts only for an unnamed speaker and only when its quote is found in the transcript
// at a fitting place. The lines must be in call order, one per run of a speaker, because the check
// looks at the neighbouring line.
std::vector<NameHint> Summarizer::acceptedNames(const std::vector<NameHint>& proposals, const QStringList& lines,
                                                const QStringList& unnamed) {
    struct Said {
        QString speaker;
        QString text;
    };
    std::vector<Said> said;
    for (const QString& line : lines) {
        const qsizetype colon = line.indexOf(QStringLiteral(": "));
        // A line without a label keeps its place in the order but has no text, so no quote is
        // found in it.
        if (colon < 0) said.push_back({line, QString()});
        else said.push_back({line.left(colon), normalizedText(line.mid(colon + 2))});
    }

    // Per speaker, in the order of their first accepted proposal: the last proposal of each name.
    struct Group {
        QString speaker;
        std::vector<std::pair<QString, NameHint>> byName;
    };
    std::vector<Group> groups;
    for (const NameHint& p : proposals) {
        if (!unnamed.contains(p.speaker)) continue;
        const QString quote = normalizedText(p.quote);
        // An empty quote is contained in every text, so without a minimum length it would support
        // any name.
        if (scalarCount(quote) < kShortestNameQuote) continue;
        bool supported = false;
        // The search goes on past a match that does not fit, since the same words may be said
        // again next to the right speaker.
        for (size_t i = 0; i < said.size() && !supported; ++i) {
            if (!said[i].text.contains(quote)) continue;
            // Their own words, or someone calling them by name just before they speak.
            supported = said[i].speaker == p.speaker || (i + 1 < said.size() && said[i + 1].speaker == p.speaker);
        }
        if (!supported) continue;

        auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.speaker == p.speaker; });
        if (group == groups.end()) {
            groups.push_back({p.speaker, {}});
            // push_back may move the vector's elements, so the iterator is taken anew.
            group = groups.end() - 1;
        }
        const QString name = normalizedText(p.name);
        auto entry = std::find_if(group->byName.begin(), group->byName.end(),
                                  [&](const auto& e) { return e.first == name; });
        if (entry == group->byName.end()) group->byName.emplace_back(name, p);
        else entry->second = p;
    }

    std::vector<NameHint> out;
    // Two different names for one speaker cancel each other, with no majority vote: one name
    // proposed twice and another once gives no hint at all.
    for (const Group& g : groups)
        if (g.byName.size() == 1) out.push_back(g.byName.front().second);
    return out;
}

bool Summarizer::enoughWords(const std::vector<Phrase>& phrases) {
    QStringList texts;
    // The texts are joined with a blank so that the last word of one phrase and the first of the
    // next count as two.
    for (const Phrase& p : phrases) texts.append(p.text);
    return wordTokens(texts.join(u' ')).size() >= kFewestWords;
}

QCoro::Task<> Summarizer::summarize() const {
    const TranscriptFile transcript = TranscriptFile::read(folder);
    const std::vector<Phrase>& phrases = transcript.segments;
    if (phrases.empty()) throw ZelmorError(noSpeech());

    const QStringList all = lines(phrases);
    // A transcript without phrases is an error, but one with too few words ends quietly: nothing
    // is written and files of an earlier analysis stay as they are.
    if (!enoughWords(phrases)) co_return;

    QStringList speakers;
    for (const Phrase& p : phrases)
        if (!speakers.contains(p.speaker)) speakers.append(p.speaker);
    QStringList unnamed;
    for (const QString& s : speakers)
        if (s.startsWith(QStringLiteral(u"Собеседник")) && s != SpeakersKit::unsureSpeaker) unnamed.append(s);

    // The model is created only after the checks that can end the job early.
    std::unique_ptr<LocalModel> llm = co_await LocalModel::create(model);

    Brief brief;
    std::vector<CallSummary::Item> candidates;
    std::vector<Checks::Item> verdicts;
    std::vector<NameHint> proposals;
    co_await closingOnFailure(*llm, [&]() -> QCoro::Task<> {
        const QStringList wholeParts = parts(all, kWholeBudget);
        std::vector<Brief> briefs;
        for (const QString& part : wholeParts)
            briefs.push_back(co_await llm->ask<Brief>(part, prompts::brief, prompts::briefSchema));

        QStringList taskParts = parts(all, kTaskBudget);
        if (all.size() > kTailLines) taskParts.append(all.mid(all.size() - kTailLines).join(u'\n'));
        std::vector<Tasks::Item> items;
        for (const QString& part : taskParts) {
            const Tasks reply = co_await llm->ask<Tasks>(part, prompts::tasks, prompts::taskSchema);
            items.insert(items.end(), reply.tasks.begin(), reply.tasks.end());
        }

        // From here on the order of the candidates is fixed: check requests number them by
        // position and verdicts refer to those numbers, so nothing may be inserted or sorted
        // before checkedItems has run.
        candidates = mergeCandidates(items, phrases);
        if (!candidates.empty()) {
            const QString history = ownerHistory();
            for (const QString& body : checkBodies(candidates, phrases)) {
                const Checks reply = co_await llm->ask<Checks>(prompts::checkTranscript,
                                                               checkPrompt(speakers, history, body), prompts::checkSchema);
                verdicts.insert(verdicts.end(), reply.checks.begin(), reply.checks.end());
            }
        }

        if (!unnamed.isEmpty()) {
            const QString instruction = prompts::names(unnamed);
            for (const QString& part : wholeParts) {
                const Names reply = co_await llm->ask<Names>(part, instruction, prompts::nameSchema);
                proposals.insert(proposals.end(), reply.names.begin(), reply.names.end());
            }
        }

        if (briefs.size() == 1) {
            brief = briefs.front();
        } else {
            // Only the line and the points of each part go into the merge; the part titles are
            // left out, and the title comes from the merged reply.
            QStringList merged;
            for (size_t i = 0; i < briefs.size(); ++i)
                merged.append(QStringLiteral(u"Часть ") + QString::number(i + 1) + QStringLiteral(": ") + briefs[i].line +
                              u' ' + briefs[i].summary.join(u' '));
            brief = co_await llm->ask<Brief>(merged.join(u'\n'), prompts::multiPartBrief, prompts::briefSchema);
        }
    });
    QCoro::Task<> closing = llm->close();
    co_await std::move(closing);

    // What the owner decided in this call before survives the new analysis.
    std::vector<CallSummary::Item> manual;
    std::vector<double> removed;
    // Read after the requests, so that decisions saved while the model was working are included.
    if (const std::optional<CallSummary> old = CallSummary::tryRead(folder)) {
        for (const auto& task : old->tasks)
            if (task.manual.value_or(false)) manual.push_back(task);
        removed = old->removed.value_or(std::vector<double>{});
    }
    const Sorted sorted = sortItems(checkedItems(candidates, verdicts, speakers, phrases), removed, manual);

    CallSummary summary;
    summary.title = brief.title;
    summary.line = brief.line;
    summary.summary = brief.summary;
    summary.tasks = sorted.tasks;
    summary.maybe = sorted.maybe;
    // Written back unchanged; otherwise the next analysis would bring the removed tasks up again.
    summary.removed = removed;
    summary.save(folder);

    NameHints hints;
    hints.hints = acceptedNames(proposals, all, unnamed);
    // The hints are replaced as a whole, while the dismissed ones carry over from the existing
    // file.
    if (const std::optional<NameHints> old = NameHints::tryRead(folder)) hints.dismissed = old->dismissed;
    hints.save(folder);
}

QCoro::Task<QString> Summarizer::ask(QString question) const {
    // Trimmed before it is cut, so blanks at the start do not use up the permitted length.
    question = leadingCharacters(question.trimmed(), kLongestQuestion);
    const TranscriptFile transcript = TranscriptFile::read(folder);
    if (transcript.segments.empty()) throw ZelmorError(noSpeech());
    const QStringList all = lines(transcript.segments);

    std::unique_ptr<LocalModel> llm = co_await LocalModel::create(model);
    QString answer;
    co_await closingOnFailure(*llm, [&]() -> QCoro::Task<> {
        const QString prompt = prompts::questionPrefix + question;
        QStringList answers;
        for (const QString& part : parts(all, kWholeBudget))
            answers.append((co_await llm->ask<Answer>(part, prompt, prompts::answerSchema)).answer);
        if (answers.size() == 1) {
            answer = answers.front();
            // Leaves only the lambda; the model is still closed below before the answer is
            // returned.
            co_return;
        }
        QStringList merged;
        for (qsizetype i = 0; i < answers.size(); ++i)
            merged.append(QStringLiteral(u"Ответ по части ") + QString::number(i + 1) + QStringLiteral(": ") + answers[i]);
        answer = (co_await llm->ask<Answer>(merged.join(u'\n'), prompts::questionMergePrefix + question,
                                            prompts::answerSchema))
                     .answer;
    });
    QCoro::Task<> closing = llm->close();
    co_await std::move(closing);
    co_return answer;
}

}  // namespace zelmor
