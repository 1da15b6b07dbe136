#include "CallJobsSupport.h"
#include "StandInServer.h"

#include "CallExtras.h"
#include "CallLibrary.h"
#include "ModelStore.h"
#include "SpeakersKit.h"
#include "Transcriber.h"
#include "TranscriberService.h"
#include "TranscriptFile.h"

#include <QFile>
#include <QFileInfo>

using namespace zelmor;
using namespace zelmor::test;

namespace {

// An empty result means success. On a nonzero exit ffmpeg's error output is returned, so comparing
// the result with an empty string prints the reason when it fails.
QString m4aFrom(const QString& wav, const QString& m4a) {
    const ProcessResult r = runProcess(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-i", wav, "-c:a", "aac", m4a});
    return r.exitCode == 0 ? QString() : QString::fromUtf8(r.err);
}

}  // namespace

// A rename, then a new transcription, then "Отменить": the new transcript stays.
TEST_F(CallJobs, UndoNeverTakesBackWhatAJobWroteAfterTheEdit) {
    const QString folder = makeCall("2026-03-01_10-00-00", {{0, 3, me, "старая"}, {4, 6, one, "расшифровка"}},
                                    R"({"duration_sec": 12, "started_at": "2026-03-01T10:00:00Z"})");
    ASSERT_EQ(m4aFrom(fixturesDir() + "/me.wav", folder + "/me.m4a"), QString());
    ASSERT_EQ(m4aFrom(fixturesDir() + "/them.wav", folder + "/them.m4a"), QString());
    // The speaker analysis is written in advance because the fixture's engine factory returns
    // null: the job has to find its speakers here.
    Report report;
    report.segments = {Segment{0, 12, one}};
    Voice v;
    v.embedding = {1, 0};
    v.seconds = 12;
    report.speakers = {{one, v}};
    SpeakersKit::savePrivate(report, folder + "/speakers.json");

    auto p = page(folder);
    const QString key = QFileInfo(folder).fileName();
    // The test passes the transcriber's states on to the page by hand. With the page as the
    // context object, the connection ends when the page is destroyed, before the transcriber is.
    QObject::connect(transcriber.get(), &Transcriber::statesChanged, p.get(), [&] {
        if (const auto st = transcriber->states().find(key); st != transcriber->states().end()) p->setStatus(st->second);
    });
    std::vector<bool> editable;
    QObject::connect(p.get(), &CallPage::editableChanged, [&] { editable.push_back(p->editable()); });
    p->show();
    ASSERT_TRUE(settled(*p));
    p->commitRename(one, anna);
    ASSERT_TRUE(settled(*p));
    ASSERT_TRUE(p->undo());
    // The rename changed the files, so the page gets a freshly read record before the job starts.
    p->setCall(record(folder));
    ASSERT_TRUE(settled(*p));

    // "Расшифровать": the page hands the call to the transcriber.
    p->transcribe();
    ASSERT_EQ(transcribed, QStringList{folder});
    transcriber->enqueue(folder);
    EXPECT_FALSE(p->editable());
    EXPECT_TRUE(p->undo()) << "queued, the job has written nothing yet";
    ASSERT_TRUE(waitUntil([&] { return transcriber->states().at(key).kind == CallStatus::Kind::ready; }, 240000));
    const QByteArray fresh = readFile(folder + "/transcript.json");
    ASSERT_TRUE(TranscriptFile::decode(fresh));
    EXPECT_FALSE(fresh.contains("старая"));

    EXPECT_TRUE(p->editable());
    // Exactly two changes: locked when the call is queued, open again when it is ready. Going from
    // queued to working must not signal, as the page is locked in both.
    EXPECT_EQ(editable, (std::vector<bool>{false, true}));
    ASSERT_TRUE(settled(*p));
    // The job rewrote the transcript the undo entry was made for, so the entry is gone. A call to
    // undoLast() must then leave the new transcript as it is, byte for byte.
    EXPECT_FALSE(p->undo());
    p->undoLast();
    ASSERT_TRUE(settled(*p));
    EXPECT_EQ(readFile(folder + "/transcript.json"), fresh);
}

// Follows one call through the panel: a summary, a question queued behind it, then decisions on
// tasks put into the summary by hand.
TEST_F(CallJobs, SummaryPanelSummarisesAnswersAndDecidesTasks) {
    // Two stand-ins for llama-server, one per launch: the summary's, then the question's.
    StandInServer summaryServer({StandInServer::content(R"({"title": "План", "line": "Обсудили план.", "summary": ["План недели", "Сроки"]})"),
                                 StandInServer::content(R"({"tasks": []})"), StandInServer::content(R"({"names": []})")});
    StandInServer questionServer({StandInServer::content(R"({"answer": "Договорились о плане."})")});
    const StandInSequence launches({&summaryServer, &questionServer});
    EnvGuard helpersHere("ZELMOR_HELPERS", launches.helpersDir().toUtf8());

    const QString folder = makeCall("2026-03-01_10-00-00", planTalk(),
                                    R"({"duration_sec": 60, "attendees": ["Анна", "Я", "Пётр"]})");
    std::vector<double> seeks;
    QStringList pages;
    CallExtras extras(record(folder), *service, *language,
                      {[&](const QString& a) { pages.append(a); }, [&](double t) { seeks.push_back(t); }});
    EXPECT_FALSE(extras.hasSummary());
    EXPECT_EQ(extras.summaryButton(), QStringLiteral(u"Подвести итоги"));
    EXPECT_TRUE(extras.questionEnabled());
    // The call's speakers come first, then the attendees who are not among them. "Я" is in both
    // lists and appears once.
    EXPECT_EQ(extras.assigneeNames(), (QStringList{me, one, anna, QStringLiteral(u"Пётр")}));

    // running() is true as soon as the press returns, and the button has no text until the summary
    // ends.
    extras.pressSummaryButton();
    EXPECT_TRUE(extras.running());
    EXPECT_EQ(extras.summaryButton(), QString());
    // A question asked meanwhile waits for the summary, then gets its answer.
    extras.setQuestion(QStringLiteral(u"  О чём договорились?\n"));
    extras.submitQuestion();
    EXPECT_TRUE(extras.asking());
    EXPECT_FALSE(extras.questionEnabled());
    EXPECT_EQ(extras.question(), QString());
    extras.setQuestion(QStringLiteral(u"второй"));
    extras.submitQuestion();  // one at a time: stays in the field
    EXPECT_EQ(extras.question(), QStringLiteral(u"второй"));
    ASSERT_TRUE(waitUntil([&] { return !extras.running(); }));
    EXPECT_EQ(extras.points(), (QStringList{QStringLiteral(u"План недели"), QStringLiteral(u"Сроки")}));
    EXPECT_TRUE(extras.tasks().isEmpty());
    EXPECT_EQ(extras.summaryButton(), QStringLiteral(u"Подвести заново"));
    ASSERT_TRUE(waitUntil([&] { return !extras.asking(); }));
    ASSERT_EQ(extras.answers().size(), 1u);
    EXPECT_EQ(extras.answers()[0],
              (std::pair<QString, QString>{QStringLiteral(u"О чём договорились?"), QStringLiteral(u"Договорились о плане.")}));
    EXPECT_FALSE(questionServer.bodies.isEmpty());

    // A blank question is ignored and stays in the field.
    extras.setQuestion(QStringLiteral(" \n "));
    extras.submitQuestion();
    EXPECT_FALSE(extras.asking());
    EXPECT_EQ(extras.question(), QStringLiteral(" \n "));

    // Task decisions on a summary with tasks and possible tasks.
    CallSummary summary = *CallSummary::tryRead(folder);
    summary.tasks = {task(QString(), QStringLiteral(u"прислать отчёт"), 5, QStringLiteral(u"пришлю отчёт"))};
    summary.maybe = std::vector<CallSummary::Item>{task(me, QStringLiteral(u"купить сервер"), 15, QStringLiteral(u"куплю сервер")),
                                                   task(QString(), QStringLiteral(u"позвонить"), 25, QStringLiteral(u"позвоню")),
                                                   task(QString(), QStringLiteral(u"обед"), 35, QStringLiteral(u"про обед"))};
    summary.save(folder);
    extras.reloadSummary();
    ASSERT_EQ(extras.tasks().size(), 1);
    EXPECT_EQ(extras.maybeLabel(), QStringLiteral(u"Возможно, задачи · 3"));
    // The row holds display text: the first letter is raised and an empty assignee gets a label.
    // The file keeps the lower-case wording, as the checks at the end show.
    const QVariantMap first = extras.tasks()[0].toMap();
    EXPECT_EQ(first.value("what"), QStringLiteral(u"Прислать отчёт"));
    EXPECT_EQ(first.value("whoShown"), QStringLiteral(u"Не назначен"));
    EXPECT_EQ(first.value("quoteLine"), QStringLiteral(u"Говорящий 1, 00:05: «пришлю отчёт»"));
    // The flag picks the list, false for tasks and true for possible tasks; the number is the row
    // in it. The quote was said at 5 s, so the player is sent there.
    extras.goToQuote(false, 0);
    EXPECT_EQ(seeks, std::vector<double>{5});

    // Each decision is written before the next is chosen, on the lists it left.
    const auto decided = [&] { return waitUntil([&] { return !extras.deciding(); }); };
    // Rows shift as decisions are made. Taking row 1 ("позвонить") out of the three possible tasks
    // leaves "купить сервер" at 0 and "обед" at 1, which is why the next call also names row 1.
    extras.chooseAssignee(true, 1, anna);  // a name for a possible task makes it a task
    ASSERT_TRUE(decided());
    extras.keep(1);  // "В задачи" on "обед", now the second possible task
    ASSERT_TRUE(decided());
    extras.chooseOther(false, 0);
    EXPECT_EQ(extras.namingMap().value("what"), QStringLiteral(u"прислать отчёт"));
    extras.setOtherName(QStringLiteral("   "));
    extras.assignOther();  // blank: nothing changes, the dialog closes
    EXPECT_TRUE(extras.namingMap().isEmpty());
    extras.chooseOther(false, 0);
    // A name past the limit is kept as typed and not assigned: the dialog stays and says why.
    extras.setOtherName(QString(150, QChar(u'ж')));
    EXPECT_EQ(extras.property("otherNameProblem").toString(), QStringLiteral(u"Имя может быть не длиннее 100 знаков."));
    extras.assignOther();
    EXPECT_FALSE(extras.namingMap().isEmpty());
    EXPECT_EQ(extras.otherName(), QString(150, QChar(u'ж')));
    // Pasted with a line break and a tab: one line, as every name.
    extras.setOtherName(QStringLiteral(u"  Пётр\nИванов\t"));
    EXPECT_EQ(extras.property("otherNameProblem").toString(), QString());
    extras.assignOther();
    ASSERT_TRUE(decided());
    // "купить сервер" is the last possible task, at row 0. Dropping it leaves an empty list rather
    // than none, and its time, 15, goes into the removed ones.
    extras.remove(true, 0);  // "Убрать" on "купить сервер"
    ASSERT_TRUE(decided());

    const CallSummary after = *CallSummary::tryRead(folder);
    QStringList got;
    for (const CallSummary::Item& i : after.tasks) got.append(i.what + QLatin1Char('/') + i.who);
    // Promoted tasks are appended in the order they were decided, and "обед" was kept without a
    // name, so its assignee stays empty.
    EXPECT_EQ(got, (QStringList{QStringLiteral(u"прислать отчёт/Пётр Иванов"), QStringLiteral(u"позвонить/Анна"),
                                QStringLiteral(u"обед/")}));
    EXPECT_TRUE(after.maybe && after.maybe->empty());
    EXPECT_EQ(after.removed, std::vector<double>{15});
    const auto decisions = SpeakersKit::loadPrivate<std::vector<CallLibrary::Edit>>(CallLibrary::taskEditsURL());
    ASSERT_TRUE(decisions);
    // One entry for each decision in the order made, keyed by the quote and not by the task's
    // wording: true for a task assigned or kept, false for one dropped.
    std::vector<CallLibrary::Edit> expected{{QStringLiteral(u"позвоню"), true},
                                            {QStringLiteral(u"про обед"), true},
                                            {QStringLiteral(u"пришлю отчёт"), true},
                                            {QStringLiteral(u"куплю сервер"), false}};
    EXPECT_EQ(*decisions, expected);
    EXPECT_EQ(extras.problemText(), QString());
    EXPECT_TRUE(pages.isEmpty());
}

// The panel has to stay usable when it lacks something: without the model the button offers the
// download, and without a transcript there is no button at all.
TEST_F(CallJobs, SummaryPanelWithoutAModelOrATranscript) {
    dropLanguageModel();
    const QString folder = makeCall("2026-03-01_10-00-00", planTalk());
    QStringList pages;
    CallExtras extras(record(folder), *service, *language, {[&](const QString& a) { pages.append(a); }, {}});
    EXPECT_FALSE(extras.modelPresent());
    EXPECT_EQ(extras.summaryButton(), QStringLiteral(u"Скачать модель"));
    EXPECT_FALSE(extras.questionEnabled());
    extras.pressSummaryButton();
    // The press opens the models page and starts no job, so there is still no summary afterwards.
    EXPECT_EQ(pages, QStringList{"#models"});
    EXPECT_TRUE(extras.summary() == std::nullopt);

    // No transcript: no button; a call marked empty: none either.
    CallRecord bare = record(makeCall("2026-03-01_11-00-00"));
    CallExtras none(bare, *service, *language, {});
    EXPECT_EQ(none.summaryButton(), QString());
    EXPECT_FALSE(none.questionEnabled());
}
