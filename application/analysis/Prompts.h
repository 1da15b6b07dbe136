#pragma once

#include <QString>
#include <QStringList>

// The fixed texts the analysis sends to the language model. They are sent unchanged: the replies
// were tuned against exactly these words, so any edit here changes what the model answers.
namespace zelmor::prompts {

// The system message of every request.
extern const QString system;

// Summary of a call (or of one part of it) and the merge of part summaries.
extern const QString brief;
extern const QString multiPartBrief;
// Agreements of one part.
extern const QString tasks;
// Names of the unnamed speakers; the first line names them.
QString names(const QStringList& unnamed);
// The eight lines of the task check, each preceded by a line feed in the instruction.
extern const QStringList checkRules;
extern const QString checkIntro;
extern const QString checkedAlready;
extern const QString historyHeader;
// The transcript text of a check request: the pieces are in the instruction itself.
extern const QString checkTranscript;

// Questions about a call.
extern const QString questionPrefix;
extern const QString questionMergePrefix;

// The JSON schemas, as the one-line texts that are sent.
extern const QString briefSchema;
extern const QString taskSchema;
extern const QString nameSchema;
extern const QString checkSchema;
extern const QString answerSchema;

}  // namespace zelmor::prompts
