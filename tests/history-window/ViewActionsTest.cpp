// Every action the views reach that reads or writes a call's files, called as QML calls it, on a
// call whose files were damaged, deleted, garbled or made unwritable behind the page: none lets an
// exception out, each settles, and what it says it says in Russian where the user looks.
#include "AppModel.h"
#include "CallExtras.h"
#include "CallPage.h"
#include "CallSummary.h"
#include "CoreTestSupport.h"
#include "HistoryList.h"
#include "HistoryWindow.h"
#include "NameHints.h"
#include "SpeakersKit.h"
#include "StoragePage.h"
#include "TestSupport.h"
#include "TranscriptFile.h"
#include "TranscriptWindowController.h"
#include "TrashPage.h"
#include "WhisperModel.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <functional>
#include <memory>

using namespace zelmor;
using namespace zelmor::test;

namespace {

const QString me = QStringLiteral(u"Я");
const QString one = QStringLiteral(u"Собеседник 1");
const QString two = QStringLiteral(u"Собеседник 2");

// What goes wrong with the call's folder, after the page has read it (or before, where said).
struct Fault {
    const char* name;
    std::function<void(const QString& folder)> apply;
    bool before = false;          // before the page is made
    bool transcriptLost = false;  // transcript.json cannot be read any more
    bool gone = false;            // the folder is gone
    bool refusesWrites = false;   // nothing can be written into the folder
};

void PrintTo(const Fault& fault, std::ostream* os) { *os << fault.name; }

QByteArray garbage() {
    QByteArray bytes("\xff\xfe\x00{\"segments\": [\x01\xc3", 20);
    for (int i = 0; i < 200; ++i) bytes += char((i * 37) % 256);
    return bytes;
}

const Fault faults[] = {
    {"TranscriptDamagedBeforeThePage", [](const QString& f) { writeFile(f + "/transcript.json", "{\"segments\": [{\"start\": 1"); }, true, true},
    {"TranscriptDamaged", [](const QString& f) { writeFile(f + "/transcript.json", "{\"segments\": [{\"start\": 1"); }, false, true},
    {"TranscriptDeleted", [](const QString& f) { QFile::remove(f + "/transcript.json"); }, false, true},
    {"TranscriptGarbled", [](const QString& f) { writeFile(f + "/transcript.json", garbage()); }, false, true},
    {"AnalysisFilesGarbled",
     [](const QString& f) {
         for (const char* name : {"summary.json", "speakers.json", "names.json", "transcript.md"}) writeFile(f + "/" + name, garbage());
     }},
    {"MetadataGarbled", [](const QString& f) { writeFile(f + "/meta.json", garbage()); }},
    {"FolderDeleted", [](const QString& f) { QDir(f).removeRecursively(); }, false, true, true},
    // Made unwritable by the test's own guard (see Cell), since root writes anywhere.
    {"FolderRefusesWrites", [](const QString&) {}, false, false, false, true},
};

// The objects of the views, for one call.
struct Views {
    AppModel* model;
    TranscriptWindowController* window;
    QPointer<CallPage> page;
    QPointer<CallExtras> extras;
    StoragePage* storage;
    TrashPage* trash;
    HistoryList* islandList;
    StandInTranscriber* transcriber;
    QString id, folder;
    bool measured = false;  // a measurement of the storage page landed
    QStringList said;       // what the views said meanwhile
};

// A call as the views reach it: on its page (kind page), or in the trash (kind trash).
struct Entry {
    enum Kind { page, trash } kind;
    const char* name;
    std::function<void(Views&)> act;
    // The action must tell the user something for this fault.
    std::function<bool(const Fault&)> mustSay = [](const Fault&) { return false; };
    // Done before the fault, on the page as shown.
    std::function<void(Views&)> before = {};
    // The action's own end, past the return of its call.
    std::function<bool(Views&)> settled = [](Views&) { return true; };
    // What else must hold once it has.
    std::function<void(Views&, const Fault&)> verify = [](Views&, const Fault&) {};
};

bool writeFails(const Fault& f) { return f.gone || f.refusesWrites; }

// As QML calls a method: through the meta-object, by name.
template <typename... Args>
void invoke(QObject* object, const char* method, Args... args) {
    ASSERT_TRUE(object) << method << ": the object is gone";
    EXPECT_TRUE(QMetaObject::invokeMethod(object, method, Qt::DirectConnection, args...)) << method;
}

const Entry entries[] = {
    // The call page.
    {Entry::page, "page.show", [](Views& v) { v.page->hide(); invoke(v.page.data(), "show"); }},
    {Entry::page, "page.reload", [](Views& v) { v.page->reload(); }},
    {Entry::page, "page.commitRename", [](Views& v) { invoke(v.page.data(), "commitRename", Q_ARG(QString, one), Q_ARG(QString, QStringLiteral(u"Анна Сергеевна"))); }, writeFails},
    {Entry::page, "page.merge", [](Views& v) { invoke(v.page.data(), "merge", Q_ARG(QString, two), Q_ARG(QString, one)); }, writeFails},
    {Entry::page, "page.dropSpeaker", [](Views& v) {
         bool taken = false;
         EXPECT_TRUE(QMetaObject::invokeMethod(v.page.data(), "dropSpeaker", Qt::DirectConnection, Q_RETURN_ARG(bool, taken),
                                               Q_ARG(QStringList, QStringList{two}), Q_ARG(QString, one)));
     }, writeFails},
    {Entry::page, "page.reassign", [](Views& v) { invoke(v.page.data(), "reassign", Q_ARG(int, 0), Q_ARG(QString, one)); }, writeFails},
    {Entry::page, "page.refuseCard", [](Views& v) { invoke(v.page.data(), "refuseCard"); }, writeFails},
    {Entry::page, "page.confirmCard", [](Views& v) { invoke(v.page.data(), "confirmCard"); }, writeFails},
    {Entry::page, "page.dismissHintCard", [](Views& v) { invoke(v.page.data(), "dismissHintCard"); }, writeFails,
     [](Views& v) { v.page->refuseCard(); }},  // the guess refused: the hint's card comes next
    {Entry::page, "page.undoLast", [](Views& v) { invoke(v.page.data(), "undoLast"); }, writeFails,
     [](Views& v) { v.page->commitRename(one, QStringLiteral(u"Анна")); }},
    {Entry::page, "page.attendeeChoices", [](Views& v) {
         QStringList names;
         EXPECT_TRUE(QMetaObject::invokeMethod(v.page.data(), "attendeeChoices", Qt::DirectConnection,
                                               Q_RETURN_ARG(QStringList, names), Q_ARG(QString, one)));
     }},
    {Entry::page, "page.deleteCall", [](Views& v) { invoke(v.page.data(), "deleteCall"); },
     [](const Fault& f) { return f.refusesWrites; }},
    {Entry::page, "page.finishRecording", [](Views& v) { invoke(v.page.data(), "finishRecording"); },
     [](const Fault&) { return true; }, {}, [](Views& v) { return v.model->notice().has_value(); }},
    {Entry::page, "page.failureNote", [](Views& v) {
         QString note;
         EXPECT_TRUE(QMetaObject::invokeMethod(v.page.data(), "failureNote", Qt::DirectConnection, Q_RETURN_ARG(QString, note)));
     }},
    {Entry::page, "page.listenAndSeek", [](Views& v) {
         invoke(v.page.data(), "listen", Q_ARG(int, 0));
         invoke(v.page.data(), "seekTurn", Q_ARG(int, 1));
     }},
    {Entry::page, "page.transcribe", [](Views& v) { invoke(v.page.data(), "transcribe"); }},
    // Its summary panel.
    {Entry::page, "panel.pressSummaryButton", [](Views& v) { invoke(v.extras.data(), "pressSummaryButton"); },
     [](const Fault& f) { return f.transcriptLost; }, {}, [](Views&) { return true; },
     [](Views& v, const Fault& f) {
         if (f.transcriptLost) {
             EXPECT_TRUE(v.transcriber->summarized.isEmpty()) << "a job for a transcript that cannot be read";
         } else {
             EXPECT_TRUE(v.transcriber->summarized.contains(v.folder)) << v.said.join(" | ").toStdString();
         }
     }},
    {Entry::page, "panel.chooseAssignee", [](Views& v) {
         invoke(v.extras.data(), "chooseAssignee", Q_ARG(bool, false), Q_ARG(int, 0), Q_ARG(QString, QStringLiteral(u"Анна")));
     }, writeFails},
    {Entry::page, "panel.assignOther", [](Views& v) {
         invoke(v.extras.data(), "chooseOther", Q_ARG(bool, true), Q_ARG(int, 0));
         v.extras->setOtherName(QStringLiteral(u"Олег"));
         invoke(v.extras.data(), "assignOther");
     }, writeFails},
    {Entry::page, "panel.keep", [](Views& v) { invoke(v.extras.data(), "keep", Q_ARG(int, 0)); }, writeFails},
    {Entry::page, "panel.remove", [](Views& v) { invoke(v.extras.data(), "remove", Q_ARG(bool, false), Q_ARG(int, 0)); }, writeFails},
    {Entry::page, "panel.assigneeNames", [](Views& v) {
         QStringList names;
         EXPECT_TRUE(QMetaObject::invokeMethod(v.extras.data(), "assigneeNames", Qt::DirectConnection, Q_RETURN_ARG(QStringList, names)));
     }},
    {Entry::page, "panel.goToQuote", [](Views& v) { invoke(v.extras.data(), "goToQuote", Q_ARG(bool, false), Q_ARG(int, 0)); }},
    {Entry::page, "panel.submitQuestion", [](Views& v) {
         v.extras->setQuestion(QStringLiteral(u"О чём договорились?"));
         invoke(v.extras.data(), "submitQuestion");
     }, [](const Fault&) { return true; }},  // the stand-in transcriber has no answer
    {Entry::page, "panel.jobsChanged", [](Views& v) { invoke(v.extras.data(), "jobsChanged"); }},
    // The sidebar's rows and the island's history rows.
    {Entry::page, "sidebar.menuFor", [](Views& v) {
         QVariantList items;
         EXPECT_TRUE(QMetaObject::invokeMethod(v.window->root(), "menuFor", Qt::DirectConnection, Q_RETURN_ARG(QVariantList, items),
                                               Q_ARG(QStringList, QStringList{v.id})));
     }},
    {Entry::page, "sidebar.deleteFromMenu", [](Views& v) { invoke(v.window->root(), "deleteFromMenu", Q_ARG(QString, v.id)); },
     [](const Fault& f) { return f.refusesWrites; }},
    {Entry::page, "rows.renameById", [](Views& v) {
         invoke(v.model, "renameById", Q_ARG(QString, v.id), Q_ARG(QString, QStringLiteral(u"Новое имя")));
     }, writeFails},
    {Entry::page, "rows.openCall", [](Views& v) { invoke(v.model, "openCall", Q_ARG(QString, v.id)); }},
    {Entry::page, "island.statusOf", [](Views& v) {
         QVariantMap status;
         EXPECT_TRUE(QMetaObject::invokeMethod(v.islandList, "statusOf", Qt::DirectConnection, Q_RETURN_ARG(QVariantMap, status),
                                               Q_ARG(QString, v.id), Q_ARG(int, 0)));
     }},
    // The storage page.
    {Entry::page, "storage.show", [](Views& v) {
         QObject::connect(v.storage, &StoragePage::infoChanged, v.storage, [&v] { v.measured = true; }, Qt::SingleShotConnection);
         invoke(v.storage, "show");
     }, [](const Fault&) { return false; }, {}, [](Views& v) { return v.measured; }},
    {Entry::page, "storage.trashCall", [](Views& v) { invoke(v.storage, "trashCall", Q_ARG(QString, v.id)); },
     [](const Fault& f) { return f.refusesWrites; }},
    {Entry::page, "storage.openCall", [](Views& v) { invoke(v.storage, "openCall", Q_ARG(QString, v.id)); }},
    // The trash page, over the call in the trash.
    {Entry::trash, "trash.restore", [](Views& v) { invoke(v.trash, "restore", Q_ARG(QString, v.id)); }, writeFails},
    {Entry::trash, "trash.confirmErase", [](Views& v) {
         invoke(v.trash, "askErase", Q_ARG(QString, v.id));
         invoke(v.trash, "confirmErase");
     }, [](const Fault& f) { return f.refusesWrites; }},
    {Entry::trash, "trash.confirmEmpty", [](Views& v) {
         invoke(v.trash, "askEmpty");
         invoke(v.trash, "confirmEmpty");
     }, [](const Fault& f) { return f.refusesWrites; }},
};

// A sentence for the user: Russian words, with paths and file names as they are.
bool russian(const QString& text) {
    QString words = text;
    words.remove(QRegularExpression(QStringLiteral(R"([^\s«»:,]*[/.][^\s«»,]*)")));
    return !text.trimmed().isEmpty() && words.contains(QRegularExpression(QStringLiteral("\\p{Cyrillic}"))) &&
           !words.contains(QRegularExpression(QStringLiteral("[A-Za-z]")));
}

class ViewActionsTest : public ModelTest, public ::testing::WithParamInterface<Fault> {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        // An installed language model, so that the panel offers its summary.
        WhisperModel llm;
        llm.id = QStringLiteral("llm.gguf");
        llm.title = QStringLiteral("LLM");
        llm.bytes = 1500;
        languageModels = {llm};
        QDir().mkpath(scratch.filePath("models"));
        writeFile(scratch.filePath("models/llm.gguf"), QByteArray(1500, 'x'));
        make();
        startModel();
        window = makeHistoryWindow(*model);
        storage = qobject_cast<StoragePage*>(window->hosted(QStringLiteral("storage"))->state());
        trash = qobject_cast<TrashPage*>(window->hosted(QStringLiteral("trash"))->state());
        ASSERT_TRUE(storage && trash);
        islandList.setModel(model.get());
    }
    void TearDown() override {
        window.reset();
        ModelTest::TearDown();
    }

    // A call with everything the views act on: turns of three speakers, a guess for one, a name
    // hint for another, tasks and possible tasks, attendees.
    QString fullCall(int n) {
        const QString folder = makeCall(QStringLiteral("2026-03-01_10-%1-00").arg(n, 2, 10, QLatin1Char('0')),
                                        {{"duration_sec", 60}, {"title", "Планёрка"}, {"attendees", {"Анна", "Пётр"}}});
        TranscriptFile transcript;
        const QStringList speakers{me, one, two};
        for (int i = 0; i < 9; ++i)
            transcript.segments.push_back({i * 6.0, i * 6.0 + 5, speakers[i % 3],
                                           QStringLiteral(u"Реплика номер %1 о плане работ на неделю и о сроках сдачи").arg(i)});
        transcript.save(folder);
        transcript.saveMarkdown(folder);
        Report report;
        Voice voice;
        voice.embedding = {1, 0};
        voice.seconds = 30;
        voice.guess = QStringLiteral(u"Борис");
        report.speakers = {{two, voice}};
        SpeakersKit::savePrivate(report, folder + "/speakers.json");
        NameHints hints;
        hints.hints = {NameHint{one, QStringLiteral(u"Пётр"), QStringLiteral(u"Реплика номер 1")}};
        hints.save(folder);
        CallSummary summary;
        summary.title = QStringLiteral(u"План");
        summary.line = QStringLiteral(u"Обсудили план.");
        summary.summary = {QStringLiteral(u"План недели")};
        summary.tasks = {CallSummary::Item{QString(), QStringLiteral(u"прислать отчёт"), QString(), QStringLiteral(u"о плане работ"), 6, one}};
        summary.maybe = std::vector<CallSummary::Item>{
            CallSummary::Item{QString(), QStringLiteral(u"созвониться"), QString(), QStringLiteral(u"о сроках сдачи"), 12, two}};
        summary.save(folder);
        return folder;
    }

    // Everything the views tell the user while it lives, as they say it: a page may go off
    // screen (its call no longer lists) and take its line along before anyone reads it.
    class Said {
    public:
        Said(ViewActionsTest& t, const Views& v) {
            hear(t.model.get(), &AppModel::noticeChanged, [&t] { return t.model->noticeText(); });
            hear(t.storage, &StoragePage::problemChanged, [&t] { return t.storage->problem(); });
            if (CallPage* page = v.page) hear(page, &CallPage::errorChanged, [page] { return page->errorText(); });
            if (CallExtras* extras = v.extras) {
                hear(extras, &CallExtras::problemChanged, [extras] { return extras->problemText(); });
                hear(extras, &CallExtras::summaryErrorChanged, [extras] { return extras->summaryError(); });
                hear(extras, &CallExtras::answersChanged, [extras] {
                    return extras->answers().empty() ? QString() : extras->answers().back().second;
                });
            }
        }
        ~Said() {
            for (const QMetaObject::Connection& c : connections_) QObject::disconnect(c);
        }
        QStringList texts() const { return texts_; }

    private:
        template <typename Object, typename Signal>
        void hear(Object* object, Signal signal, std::function<QString()> text) {
            connections_.push_back(QObject::connect(object, signal, object, [this, text] {
                const QString said = text();
                if (!said.isEmpty() && !texts_.contains(said)) texts_.append(said);
            }));
        }
        std::vector<QMetaObject::Connection> connections_;
        QStringList texts_;
    };

    // Runs one action on a fresh call under the fault.
    void cell(int n, const Entry& entry) {
        const Fault& fault = GetParam();
        SCOPED_TRACE(entry.name);
        QString folder = fullCall(n);
        Views v{model.get(), window.get(), nullptr, nullptr, storage, trash, &islandList, transcriber, QFileInfo(folder).fileName(), {}};
        if (fault.before) fault.apply(folder);
        reload();
        if (entry.kind == Entry::trash) {
            model->deleteCall(listed(v.id));
            folder = QDir(root()).filePath(".Trash/" + v.id);
            v.folder = folder;
            ASSERT_TRUE(waitUntil([&] {
                const QVariantList rows = trash->rows();
                return std::any_of(rows.begin(), rows.end(), [&](const QVariant& r) { return r.toMap()["id"] == v.id; });
            })) << "the trash lists the call";
        } else {
            listed(v.id);
            v.folder = folder;
            window->selection()->setIdText(v.id);
            v.page = window->callPage();
            v.extras = window->callExtras();
            ASSERT_TRUE(v.page && v.extras);
            // Each step on the page as it shows, and the fault after what the page read and wrote.
            v.page->show();
            ASSERT_TRUE(waitUntil([&] { return v.page->idle(); }));
            if (entry.before) entry.before(v);
            ASSERT_TRUE(waitUntil([&] { return v.page->idle(); }));
        }
        model->setNotice(std::nullopt);
        std::optional<Unremovable> stuck;
        if (fault.refusesWrites) {
            stuck.emplace(folder);
            if (!stuck->works()) GTEST_SKIP() << "no way to make a folder unwritable here";
        } else if (!fault.before) {
            fault.apply(folder);
        }

        {
            const Said said(*this, v);
            try {
                entry.act(v);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "the action let out: " << e.what();
            } catch (...) {
                ADD_FAILURE() << "the action let out an exception";
            }
            // Settled: the page's reads and edits, the count of words, the question, the task
            // decisions, the measurement, the finish, the reloads.
            EXPECT_TRUE(waitUntil([&] { return !v.page || v.page->idle(); }));
            EXPECT_TRUE(waitUntil([&] { return !v.extras || (!v.extras->running() && !v.extras->asking() && !v.extras->deciding()); }));
            EXPECT_TRUE(waitUntil([&] { return entry.settled(v); }));
            reload();
            v.said = said.texts();
            for (const QString& text : v.said) EXPECT_TRUE(russian(text)) << text.toStdString();
            if (entry.mustSay(fault)) {
                EXPECT_FALSE(v.said.isEmpty()) << "nothing said of the failure";
            }
        }
        entry.verify(v, fault);
        stuck.reset();
        // The next cell starts from a page of its own, and from no summary job.
        window->selection()->setIdText(QStringLiteral("#record"));
        transcriber->summarized.clear();
    }

    std::unique_ptr<TranscriptWindowController> window;
    StoragePage* storage = nullptr;
    TrashPage* trash = nullptr;
    HistoryList islandList;
};

}  // namespace

TEST_P(ViewActionsTest, NoActionLetsAnExceptionOutAndEachSaysWhatFailedInRussian) {
    int n = 0;
    for (const Entry& entry : entries) {
        cell(n++, entry);
        if (HasFatalFailure() || IsSkipped()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, ViewActionsTest, ::testing::ValuesIn(faults),
                         [](const ::testing::TestParamInfo<Fault>& p) { return std::string(p.param.name); });
