// The debug command words of the application model.
#include "AppModel.h"
#include "TrashedCall.h"

#include "CallRecord.h"
#include "CoreLog.h"
#include "DemoData.h"
#include "ErrorText.h"
#include "StorageInfo.h"

#include <QPointer>

namespace zelmor {

// Runs at most one action for a word; an unknown word is logged and nothing more. Only the offers,
// voices and meetings use demo data: delete, restore, erase, toggle and summarize go through the
// ordinary operations and act on the calls actually loaded.
void AppModel::debug(const QString& word) {
    qCDebug(coreLog).noquote() << QStringLiteral(u"слово отладки: ") + word;
    const auto page = [this](const char* anchor) {
        // Does nothing until the application delegate has set openPage.
        if (openPage) openPage(QLatin1String(anchor));
    };
    if (word == QLatin1String("meeting")) {
        prompts_.prompt(IslandPanel::meeting(demo::meeting()), demoPromptSeconds);
    } else if (word == QLatin1String("call")) {
        prompts_.prompt(IslandPanel::call(demo::app()), demoPromptSeconds);
    } else if (word == QLatin1String("ended")) {
        prompts_.prompt(IslandPanel::callEnded(demo::app()), demoPromptSeconds);
    } else if (word == QLatin1String("voice") || word == QLatin1String("maybe")) {
        // The result is dereferenced at once, so demo::voice has to know each word that leads
        // here.
        prompts_.prompt(IslandPanel::newVoice(*demo::voice(word)), demoPromptSeconds);
    } else if (word == QLatin1String("invited")) {
        // The attendees are set first, so the session already has them when the prompt appears.
        session_.setAttendees(demo::attendees());
        prompts_.prompt(IslandPanel::newVoice(*demo::voice(word)), demoPromptSeconds);
    } else if (word == QLatin1String("meetings")) {
        calendar_->loadDemo(3);
    } else if (word == QLatin1String("nomeetings")) {
        calendar_->loadDemo(0);
    } else if (word == QLatin1String("record")) {
        prompts_.show(IslandPanel::record());
    } else if (word == QLatin1String("history")) {
        prompts_.show(IslandPanel::history());
    } else if (word == QLatin1String("none")) {
        prompts_.show(IslandPanel::none());
    } else if (word == QLatin1String("settings")) {
        page("#settings");
    } else if (word == QLatin1String("models")) {
        page("#models");
    } else if (word == QLatin1String("storage")) {
        page("#storage");
    } else if (word == QLatin1String("trash")) {
        page("#trash");
    } else if (word == QLatin1String("recordpage")) {
        page("#record");
    } else if (word == QLatin1String("delete")) {
        // Takes the last call of the list and passes a copy, since the reload that follows
        // replaces calls_.
        if (!calls_.empty()) deleteCall(CallRecord(calls_.back()));
    } else if (word == QLatin1String("restore")) {
        if (!trash_.empty()) restore(TrashedCall(trash_.front()));
    } else if (word == QLatin1String("erase")) {
        // The whole list is copied, so the loop in erase does not run over trash_ itself while
        // notices are published.
        erase(std::vector<TrashedCall>(trash_));
    } else if (word == QLatin1String("clearcaches")) {
        try {
            // A failure is logged here and does not leave the debug command.
            StorageInfo::clearCaches();
        } catch (...) {
            logLine(coreLog(), QStringLiteral(u"кэши: ") + errorText(std::current_exception()));
        }
    } else if (word == QLatin1String("toggle")) {
        toggleRecording();
    } else if (word == QLatin1String("summarize")) {
        if (!calls_.empty()) transcriber().summarize(calls_.front().url);  // nobody awaits it
    } else if (word == QLatin1String("ask")) {
        if (calls_.empty()) return;
        // The lambda captures nothing on purpose: the closure is gone when this branch ends, while
        // the coroutine may still be waiting for the answer. What it needs comes as parameters,
        // and the folder by value, so that the coroutine keeps its own copy after calls_ changes.
        auto asking = [](TranscriberService& t, QString folder) -> QCoro::Task<void> {
            QString line;
            try {
                QCoro::Task<QString> answer = t.ask(folder, demo::question());
                QString answered = co_await std::move(answer);
                line = std::move(answered);
            } catch (...) {
                // An error becomes the printed line, so the word gets a reply either way and no
                // exception stays in a task that nobody awaits.
                line = QStringLiteral(u"ошибка: ") + errorText(std::current_exception());
            }
            // A call's content: never into the journal.
            printLine(QStringLiteral(u"ответ: ") + line);
        };
        asking(transcriber(), calls_.front().url);  // nobody awaits it
    } else if (word == QLatin1String("window")) {
        if (!calls_.empty() && openTranscript) openTranscript(calls_.front());
    }
}

}  // namespace zelmor
