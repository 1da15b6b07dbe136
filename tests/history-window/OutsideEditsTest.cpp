// Edits of a call's files made outside the call page (the island names a voice of an ended
// recording, the summary panel decides a task) take the page's path: they wait for a job that
// holds the files, are refused while the page saves, and leave its undo working.
#include "AppModel.h"
#include "CallExtras.h"
#include "CallLibrary.h"
#include "CallPage.h"
#include "CallSummary.h"
#include "CoreTestSupport.h"
#include "HistoryWindow.h"
#include "TestSupport.h"
#include "TranscriptFile.h"
#include "TranscriptWindowController.h"

#include <QFileInfo>
#include <gtest/gtest.h>
#include <memory>

using namespace zelmor;
using namespace zelmor::test;

namespace {

const QString me = QStringLiteral(u"Я");
const QString one = QStringLiteral(u"Собеседник 1");
const QString saving = QStringLiteral(u"Подожди: прошлая правка ещё сохраняется.");

class OutsideEdits : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        make();
        startModel();
        window = makeHistoryWindow(*model);
    }
    void TearDown() override {
        window.reset();
        ModelTest::TearDown();
    }

    // A transcript of the owner and one voice of the other side, in both files.
    static void writeTurns(const QString& folder) {
        TranscriptFile transcript;
        transcript.segments = {{0, 4, me, QStringLiteral(u"Привет")}, {5, 9, one, QStringLiteral(u"Здравствуй, пришлю отчёт")}};
        transcript.save(folder);
        transcript.saveMarkdown(folder);
    }

    // The call's page, shown, once it has read the call.
    CallPage& shownPage(const QString& folder) {
        const QString id = QFileInfo(folder).fileName();
        reload();
        listed(id);
        window->selection()->setIdText(id);
        CallPage* page = window->callPage();
        EXPECT_TRUE(page);
        page->show();
        EXPECT_TRUE(waitUntil([&] { return page->idle(); }));
        return *page;
    }

    std::unique_ptr<TranscriptWindowController> window;
};

NewVoice voice(const QString& id) {
    NewVoice v;
    v.id = id;
    v.at = 5;
    return v;
}

std::vector<QByteArray> editedFiles(const QString& folder) {
    std::vector<QByteArray> out;
    for (const auto& [path, bytes] : CallLibrary::snapshot(folder).files) out.push_back(bytes.value_or(QByteArray()));
    return out;
}

// A voice named in the island just as its recording stopped, while the transcriber holds the
// call: nothing is written until the job lets the call go; then the name, pasted with a line
// break, reaches both transcript files on one line as the page's edit, which the page can undo.
// A name given while the page saves an edit of its own is refused, and says why.
TEST_F(OutsideEdits, TheIslandsNamingWaitsForTheJobAndIsThePagesEdit) {
    record();
    const QString folder = recorder->folder();
    const QString id = QFileInfo(folder).fileName();
    writeTurns(folder);
    stopAndWait();
    transcriber->states[id] = CallStatus::queued();
    CallPage& page = shownPage(folder);
    const std::vector<QByteArray> before = editedFiles(folder);

    model->setNotice(std::nullopt);
    prompts().nameVoice(voice(one), QStringLiteral(u"Анна\nПетрова"));
    waitUntil([] { return false; }, 500);  // a while in which the held edit must write nothing
    EXPECT_EQ(editedFiles(folder), before);
    EXPECT_FALSE(page.undo());
    EXPECT_EQ(model->notice(), std::nullopt);

    // The job's end, as the transcriber tells it: the model, and the window the page (the stand-in
    // has no signals for the window to hear).
    transcriber->states[id] = CallStatus::ready();
    transcriber->onFinish();
    page.setStatus(CallStatus::ready());
    await([&] { return page.undo().has_value() && page.idle(); }, "the held naming");
    EXPECT_EQ(model->notice(), std::nullopt);
    EXPECT_EQ(page.undoText(), QStringLiteral(u"Говорящий 1 теперь Анна Петрова"));
    EXPECT_EQ(TranscriptFile::decode(readFile(folder + "/transcript.json"))->segments.at(1).speaker, QStringLiteral(u"Анна Петрова"));
    EXPECT_TRUE(readFile(folder + "/transcript.md").contains(QStringLiteral(u"\n**[00:05] Анна Петрова:** Здравствуй").toUtf8()));

    page.undoLast();
    await([&] { return !page.undo() && page.idle(); }, "the undo");
    EXPECT_EQ(page.error(), std::nullopt);
    EXPECT_EQ(editedFiles(folder), before);

    // The page's own edit under way: the island's naming is refused, and writes nothing of its own.
    page.commitRename(one, QStringLiteral(u"Олег"));
    ASSERT_TRUE(page.saving());
    prompts().nameVoice(voice(one), QStringLiteral(u"Лев"));
    await([&] { return model->notice().has_value(); }, "the refusal");
    EXPECT_EQ(model->notice(), saving);
    await([&] { return page.idle(); }, "the page's edit");
    EXPECT_EQ(page.undoText(), QStringLiteral(u"Говорящий 1 теперь Олег"));
    EXPECT_EQ(TranscriptFile::decode(readFile(folder + "/transcript.json"))->segments.at(1).speaker, QStringLiteral(u"Олег"));
}

// A task decided in the summary panel just after a speaker edit: the page still undoes that edit,
// and the decision, in a file the edit left alone, stays. One asked while the edit saves is
// refused, and the panel says why.
TEST_F(OutsideEdits, ATaskDecisionLeavesThePagesUndoWorking) {
    const QString folder = makeCall(QStringLiteral("2026-03-01_12-00-00"));
    writeTurns(folder);
    CallSummary summary;
    summary.title = QStringLiteral(u"План");
    summary.line = QStringLiteral(u"Обсудили отчёт.");
    summary.tasks = {};
    summary.maybe = std::vector<CallSummary::Item>{
        CallSummary::Item{QString(), QStringLiteral(u"прислать отчёт"), QString(), QStringLiteral(u"пришлю отчёт"), 5, me}};
    summary.save(folder);
    CallPage& page = shownPage(folder);
    CallExtras* extras = window->callExtras();
    ASSERT_TRUE(extras);
    const QByteArray transcript = readFile(folder + "/transcript.json");

    page.commitRename(one, QStringLiteral(u"Анна"));
    ASSERT_TRUE(page.saving());
    extras->keep(0);
    await([&] { return !extras->deciding() && page.idle(); }, "the edit and the refused decision");
    EXPECT_EQ(extras->problemText(), saving);
    EXPECT_EQ(CallSummary::tryRead(folder)->tasks.size(), 0u);

    extras->keep(0);
    await([&] { return !extras->deciding() && page.idle(); }, "the decision");
    EXPECT_EQ(extras->problemText(), QString());
    ASSERT_EQ(CallSummary::tryRead(folder)->tasks.size(), 1u);

    page.undoLast();
    await([&] { return !page.undo() && page.idle(); }, "the undo");
    EXPECT_EQ(page.error(), std::nullopt);
    EXPECT_EQ(readFile(folder + "/transcript.json"), transcript);
    EXPECT_EQ(CallSummary::tryRead(folder)->tasks.size(), 1u);
}

}  // namespace
