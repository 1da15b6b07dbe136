#pragma once

#include "CallSummary.h"
#include "Graphemes.h"
#include "NameHints.h"
#include "StrictJson.h"
#include "TranscriptFile.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>
#include <optional>
#include <vector>

namespace zelmor {

// The analysis of one call folder with the local language model: its summary, tasks and name
// hints (summarize) and answers to questions about it (ask). A value made per job.
struct Summarizer {
    QString folder;  // the call folder
    QString model;   // the language-model file

    using Phrase = TranscriptFile::Phrase;

    // Reply types: every key is required, other keys are ignored.
    struct Brief {
        QString title;
        QString line;
        QStringList summary;
        static Brief fromJson(const nlohmann::json& value);
    };
    struct Tasks {
        struct Item {
            QString what;
            QString due;
            QString quote;
        };
        std::vector<Item> tasks;
        static Tasks fromJson(const nlohmann::json& value);
    };
    struct Checks {
        struct Item {
            qint64 n = 0;
            bool action = false;
            bool agreed = false;
            bool joke = false;
            bool cancelled = false;
            QString how;
            QString asked;
            qint64 same = 0;
        };
        std::vector<Item> checks;
        static Checks fromJson(const nlohmann::json& value);
    };
    struct Names {
        std::vector<NameHint> names;
        static Names fromJson(const nlohmann::json& value);
    };
    struct Answer {
        QString answer;
        static Answer fromJson(const nlohmann::json& value);
    };
    // One of the owner's earlier task decisions, as task-edits.json keeps them.
    struct Edit {
        QString quote;
        bool task = false;
        static Edit fromJson(const nlohmann::json& value);
    };

    // Writes summary.json and names.json of the folder, or nothing when any request fails.
    // A transcript of fewer than 40 words is left alone. Throws.
    QCoro::Task<> summarize() const;
    // Whether the phrases say enough to sum up: a job on fewer words ends without a model.
    static bool enoughWords(const std::vector<Phrase>& phrases);
    // The answer to a question about the call. Throws.
    QCoro::Task<QString> ask(QString question) const;

    // One line per run of phrases of one speaker: prefix, speaker, ": " and the texts.
    static QStringList lines(const std::vector<Phrase>& phrases, const QString& prefix = {});
    // Whole lines packed into parts of at most `budget` Unicode scalars (a longer line is cut at
    // blanks into pieces that fit); always at least one part.
    static QStringList parts(const QStringList& lines, qsizetype budget);

    // Name proposals that the transcript supports.
    static std::vector<NameHint> acceptedNames(const std::vector<NameHint>& proposals, const QStringList& lines,
                                               const QStringList& unnamed);

    // Task items of all task replies placed on the phrases where their quotes were said, without
    // doubles, sorted by time.
    static std::vector<CallSummary::Item> mergeCandidates(const std::vector<Tasks::Item>& items,
                                                          const std::vector<Phrase>& phrases);
    // The owner's latest task decisions as a block of the check instruction, possibly empty.
    static QString ownerHistory();
    static QString ownerHistory(const std::vector<Edit>& edits);
    static QString contextLines(const std::vector<Phrase>& phrases, double at);
    static QString candidateBlock(int number, const CallSummary::Item& candidate, const std::vector<Phrase>& phrases);
    static QString checkPrompt(const QStringList& participants, const QString& history, const QString& body);
    // The bodies of the check requests, one per batch of eight candidates.
    static QStringList checkBodies(const std::vector<CallSummary::Item>& candidates, const std::vector<Phrase>& phrases);

    static QSet<QString> stems(const QString& text);
    // The candidate at `index` judged by its verdict; nothing when it is dropped.
    static std::optional<CallSummary::Item> verdict(qsizetype index, const std::vector<Checks::Item>& verdicts,
                                                    const std::vector<CallSummary::Item>& candidates,
                                                    const QStringList& participants,
                                                    const std::vector<Phrase>& phrases);
    static std::vector<CallSummary::Item> checkedItems(const std::vector<CallSummary::Item>& candidates,
                                                       const std::vector<Checks::Item>& verdicts,
                                                       const QStringList& participants,
                                                       const std::vector<Phrase>& phrases);

    struct Sorted {
        std::vector<CallSummary::Item> tasks;
        std::vector<CallSummary::Item> maybe;
    };
    static Sorted sortItems(const std::vector<CallSummary::Item>& judged, const std::vector<double>& removed,
                            const std::vector<CallSummary::Item>& manual);
};

// Words of wordTokens joined by single blanks.
QString normalizedText(const QString& text);
// The number of Unicode scalars of a text.
qsizetype scalarCount(const QString& text);

}  // namespace zelmor
