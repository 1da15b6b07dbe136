// The summary and question jobs against a scripted stand-in for llama-server: every request body
// is compared byte for byte, and the stand-in answers prepared replies.
#include "CallLibrary.h"
#include "ExpectedTexts.h"
#include "QtPrinters.h"
#include "StandInServer.h"
#include "Summarizer.h"
#include "TestSupport.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QCoro/QCoroTask>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace zelmor;
using namespace zelmor::test;
using nlohmann::json;

namespace {

// Passed to every Summarizer here and to the command line driver, and expected back unchanged as
// the value after "-m", so the two uses have to stay one constant.
const QString kModel = QStringLiteral("/models/llm.gguf");

QString u8(const char* s) { return QString::fromUtf8(s); }

// One phrase as a test writes it: the start in seconds, the speaker label and the text. The label
// is a bare pointer that is not owned, so it has to be a string literal or something that outlives
// the list of phrases.
struct Said {
    double start;
    const char* speaker;
    QString text;
};

// Replaces transcript.json in the folder. The end of a phrase is always its start plus 2 seconds,
// so tests give starts alone; a phrase at 20 is stored as 20 to 22.
void writeTranscript(const QString& folder, const std::vector<Said>& phrases) {
    // Starting from an explicit array matters for an empty list of phrases: the file then holds
    // "segments": [], where a default json value would have been written as null.
    json segments = json::array();
    for (const Said& p : phrases)
        segments.push_back({{"start", p.start}, {"end", p.start + 2}, {"speaker", p.speaker}, {"text", p.text.toStdString()}});
    // The inner braces begin with a string, so nlohmann reads them as a key with its value and the
    // whole as an object, not as an array.
    writeFile(folder + QStringLiteral("/transcript.json"), QByteArray::fromStdString(json{{"segments", segments}}.dump()));
}

// Renders chosen phrases as the prompts show them, "speaker: text", one per line and with no line
// break at the end. Indices count from 0 and the lines come in the order given; the prefix goes
// before each line, which is how block() indents its context.
QString linesOf(const std::vector<Said>& phrases, std::initializer_list<int> which, const char* prefix = "") {
    QStringList out;
    for (int i : which) out.append(u8(prefix) + u8(phrases[size_t(i)].speaker) + QStringLiteral(": ") + phrases[size_t(i)].text);
    return out.join(u'\n');
}

// json::parse throws on text that is not JSON, so a damaged file ends the test as a failure
// instead of comparing as an empty value.
json readJson(const QString& path) { return json::parse(readFile(path).toStdString()); }

// Runs a job to its end; the error's description when it fails.
template <typename Task>
std::optional<QString> failureOf(Task task) {
    // The job runs to its end inside the try block, so a failure at any request arrives here as
    // one exception. Types not derived from std::exception pass through and fail the test.
    try {
        runTask(std::move(task));
        return std::nullopt;
    } catch (const std::exception& e) {
        // The messages are Russian text in UTF-8, and the tests compare them letter for letter, so
        // the bytes are decoded explicitly.
        return QString::fromUtf8(e.what());
    }
}

// The program a job started is gone once the job is over (waited for with a hang guard).
bool programEnds(const StandInServer& server) {
    // At most 400 turns of 25 ms, about 10 seconds. Each turn runs an event loop rather than
    // sleeping, so events of this thread are still delivered while the program is going away.
    for (int i = 0; i < 400 && server.programRunning(); ++i) {
        QEventLoop loop;
        QTimer::singleShot(25, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Asked once more after the loop, so a program that ends during the last turn still counts as
    // ended.
    return !server.programRunning();
}

// Gives each test a fresh call folder, while the recordings root is shared by all of them. What a
// test leaves in the root would therefore reach the next one, which is why both SetUp and TearDown
// remove the edits file.
class SummarizeJob : public ::testing::Test {
protected:
    // One recordings root for the whole test program: the location of the owner's task decisions
    // is worked out once per process.
    static QTemporaryDir& root() {
        // A function-local static is created on first use and lives until the program ends, so the
        // path in ZELMOR_HOME stays valid through all tests.
        static QTemporaryDir dir;
        return dir;
    }
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no job runs against a folder
        // that could not be created.
        ASSERT_TRUE(root().isValid() && call.isValid());
        // Set before any job of the test, because the first job fixes the location for the rest of
        // the process. The root is the same in every test, so that remembered location stays
        // right.
        qputenv("ZELMOR_HOME", root().path().toUtf8());
        QFile::remove(edits());
    }
    void TearDown() override {
        QFile::remove(edits());
        qunsetenv("ZELMOR_HOME");
    }

    // Path of a file inside this test's own call folder; the shared root is reached through
    // edits().
    QString file(const char* name) const { return call.path() + u'/' + QString::fromUtf8(name); }
    static QString edits() { return root().path() + QStringLiteral("/task-edits.json"); }
    // Returns a temporary that lives to the end of the full expression. failureOf() and runTask()
    // finish the job within that expression; a task kept for a later statement would outlive the
    // Summarizer it was made from.
    Summarizer summarizer() const { return Summarizer{call.path(), kModel}; }

    // gtest builds a new fixture object for each test, so this folder starts empty and is deleted
    // together with the object.
    QTemporaryDir call;
};

// A call of six lines and four speakers, one of them unsure.
const std::vector<Said> kCall{
    {0, "Я", u8("Привет, Анна! Давай обсудим план на неделю и отчёт по проекту.")},
    {5, "Собеседник 1", u8("Привет. Да, я завтра пришлю отчёт по проекту, это точно.")},
    {20, "Я", u8("Отлично. Ещё надо купить новый сервер для команды, куплю его сам в пятницу.")},
    {40, "Собеседник 2", u8("Меня зовут Борис, я могу позвонить поставщику, шучу конечно.")},
    {60, "Собеседник ?", u8("Кто-то сказал что-то неразборчивое про обед и погоду сегодня.")},
    {80, "Я", u8("Хорошо, тогда созвонимся в понедельник и всё проверим вместе, договорились.")},
};

QString block(int n, const char* what, const char* said, const char* quote, std::initializer_list<int> context) {
    return QString::number(n) + u8(". ") + u8(what) + u8("\n  сказал(а) ") + u8(said) + u8(": «") + u8(quote) +
           u8("»\n  Разговор:\n") + linesOf(kCall, context, "  ");
}

// Follows a call that fits one part through its four requests, in this order: brief, tasks, check
// of the found tasks, names. The prepared replies are handed out in the same order, so moving a
// request in the job breaks the reply it gets as well as the body comparison.
TEST_F(SummarizeJob, OnePartCallWritesSummaryAndNames) {
    writeTranscript(call.path(), kCall);
    // What the owner decided before: a manual task and a removed time survive, so do dismissed hints.
    writeFile(file("summary.json"), R"({"title": "Старое", "line": "", "summary": [], "maybe": [], "removed": [22],
        "tasks": [{"who": "Я", "what": "Ручная задача", "due": "", "quote": "ручная", "at": 100, "manual": true},
                  {"who": "", "what": "Старая найденная", "due": "", "quote": "старая", "at": 3, "confidence": 0.9}]})");
    // The old hint for the first speaker must give way to the new one, while the dismissed entry
    // stays. The new name is a different one, so the dismissal does not suppress it.
    writeFile(file("names.json"), R"({"hints": [{"speaker": "Собеседник 1", "name": "Вера", "quote": "x"}],
        "dismissed": ["Собеседник 1→Вера"]})");
    // The second decision has an empty quote and must leave no trace: the history expected in the
    // check request below lists the first one alone.
    writeFile(edits(),
              R"([{"quote": "старое обещание", "task": true}, {"quote": "", "task": false}])");
    // A key already in the environment must be replaced by the job's own, not handed on. The
    // comparison of the server's environment further down would show "inherited" if it were.
    qputenv("LLAMA_API_KEY", "inherited");
    // The user's own server settings do not reach the server.
    EnvGuard host{"LLAMA_ARG_HOST", "0.0.0.0"};
    EnvGuard port{"LLAMA_ARG_PORT", "8080"};
    EnvGuard keyFile{"LLAMA_ARG_API_KEY_FILE", "/tmp/keys"};
    EnvGuard reuse{"LLAMA_ARG_REUSE_PORT", "1"};

    const QString all = linesOf(kCall, {0, 1, 2, 3, 4, 5});
    // Seven candidates, of which five reach the check. "Отправить отчёт" quotes the same phrase as
    // the first candidate and is dropped as its repeat; "скину" occurs nowhere in the transcript.
    // The dinner at 60 s is listed after the Monday call at 80 s, so the job has to sort by time
    // before it numbers them.
    const QString tasks = u8(R"({"tasks": [
        {"what": "Прислать отчёт", "due": "завтра", "quote": "я завтра пришлю отчёт"},
        {"what": "Купить сервер", "due": "в пятницу", "quote": "куплю его сам в пятницу"},
        {"what": "Позвонить поставщику", "due": "Не указано.", "quote": "могу позвонить поставщику"},
        {"what": "Созвониться", "due": "в понедельник", "quote": "созвонимся в понедельник"},
        {"what": "Отправить отчёт", "due": "", "quote": "пришлю отчёт по проекту"},
        {"what": "Пообедать", "due": "сегодня", "quote": "про обед и погоду"},
        {"what": "Скинуть", "due": "", "quote": "скину"}]})");
    // The numbers refer to the candidates after sorting: 4 is the dinner and 5 the Monday call.
    // Number 9 belongs to no candidate and must change nothing.
    const QString checks = u8(R"({"checks": [
        {"n": 1, "action": true, "agreed": true, "joke": false, "cancelled": false, "how": "сам", "asked": "", "same": 0},
        {"n": 2, "action": true, "agreed": true, "joke": false, "cancelled": false, "how": "сам", "asked": "", "same": 0},
        {"n": 3, "action": true, "agreed": true, "joke": false, "cancelled": false, "how": "неясно", "asked": "", "same": 0},
        {"n": 4, "action": true, "agreed": false, "joke": true, "cancelled": false, "how": "сам", "asked": "", "same": 0},
        {"n": 5, "action": true, "agreed": false, "joke": true, "cancelled": false, "how": "сам", "asked": "", "same": 0},
        {"n": 9, "action": true, "agreed": true, "joke": false, "cancelled": false, "how": "сам", "asked": "", "same": 0}]})");
    // The third entry names the owner, for whom no name was asked, so it must not become a hint.
    // The quote for "Борис" begins with a small letter where the phrase has a capital one, and it
    // still has to count.
    const QString names = u8(R"({"names": [
        {"speaker": "Собеседник 1", "name": "Анна", "quote": "Привет, Анна!"},
        {"speaker": "Собеседник 2", "name": "Борис", "quote": "меня зовут Борис"},
        {"speaker": "Я", "name": "Иван", "quote": "давай обсудим план"}]})");
    StandInServer server({StandInServer::content(u8(R"({"title": "План недели", "line": "Обсудили план.",
                                                        "summary": ["Отчёт", "Сервер"]})").toUtf8()),
                          StandInServer::content(tasks.toUtf8()), StandInServer::content(checks.toUtf8()),
                          StandInServer::content(names.toUtf8())},
                         StandInServer::Program::Sleeps, 3);
    HelpersOverride helpers(server.helpersDir());

    const auto failure = failureOf(summarizer().summarize());
    // Removed before the assertion that may leave the test, so a failed job does not leave the
    // variable behind for later tests.
    qunsetenv("LLAMA_API_KEY");
    ASSERT_FALSE(failure) << failure->toStdString();

    // The server: exactly these arguments, a socket in a private job folder that is gone with the
    // job, a fresh key in its environment and no other setting, health without the key.
    const QString socket = server.arguments().value(5);
    // The socket path is checked apart because it differs from run to run: it is taken from index
    // 5, the value after "--host", and put back into the expected list. value() gives an empty
    // string when the list is shorter, so too few arguments show up as a failed comparison, not a
    // crash.
    EXPECT_EQ(server.arguments(), QStringList({"-m", kModel, "-c", "24576", "--host", socket, "-np", "1",
                                               "--no-webui", "--reasoning", "off"}));
    // The path of the temporary folder is escaped since it may hold characters with a meaning in a
    // pattern. The 36 characters are a UUID without its braces, so two jobs at once do not share a
    // folder.
    EXPECT_TRUE(QRegularExpression(u8("^") + QRegularExpression::escape(QDir::tempPath()) +
                                   u8("/zelmor_[0-9a-f-]{36}/llama\\.sock$"))
                    .match(socket)
                    .hasMatch())
        << socket.toStdString();
    EXPECT_EQ(server.folderMode(), "700");
    // The folder itself has to be gone when the task returns, not just the socket in it.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(socket).path()));
    // The pattern is a random (version 4) UUID in capitals: the third group starts with 4 and the
    // fourth with 8, 9, A or B.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"))
                    .match(QString::fromLatin1(server.key()))
                    .hasMatch())
        << server.key().toStdString();
    // A list of exactly one entry also proves that none of the four LLAMA_ARG_ variables set above
    // got through.
    EXPECT_EQ(server.environment(), QStringList{QStringLiteral("LLAMA_API_KEY=") + QString::fromLatin1(server.key())});
    EXPECT_EQ(server.healthHeaders.size(), 4);
    for (const QByteArray& h : server.healthHeaders) EXPECT_FALSE(h.toLower().contains("authorization"));
    EXPECT_EQ(server.refused, 0);
    EXPECT_EQ(server.unexpected, 0);
    EXPECT_TRUE(programEnds(server));

    // The candidates in time order, parted by blank lines. The last one has two context lines
    // because nothing follows the phrase at 80 s.
    const QString checkBody =
        QStringList{block(1, "Прислать отчёт", "Собеседник 1", "я завтра пришлю отчёт", {0, 1, 2, 3}),
                    block(2, "Купить сервер", "Я", "куплю его сам в пятницу", {0, 1, 2, 3}),
                    block(3, "Позвонить поставщику", "Собеседник 2", "могу позвонить поставщику", {2, 3, 4}),
                    block(4, "Пообедать", "Собеседник ?", "про обед и погоду", {3, 4, 5}),
                    block(5, "Созвониться", "Я", "созвонимся в понедельник", {4, 5})}
            .join(QStringLiteral("\n\n"));
    const QString history = u8("\n\nКак владелец решал раньше (ориентируйся на это):\n- «старое обещание» → это задача");
    // The check request carries a fixed text where the others carry the transcript, since its
    // candidates already bring their context in the prompt. It lists all four speakers, whereas
    // the name request asks for the two numbered ones and leaves out the owner and the unsure
    // label.
    const QList<QByteArray> expectedBodies{
        expectedBody(all, expected::brief, expected::briefSchema),
        expectedBody(all, expected::tasks, expected::taskSchema),
        expectedBody(expected::checkTranscript,
                     expected::check(u8("Я, Собеседник 1, Собеседник 2, Собеседник ?"), history, checkBody),
                     expected::checkSchema),
        expectedBody(all, expected::names(u8("Собеседник 1, Собеседник 2")), expected::nameSchema),
    };
    // A fatal assertion, because the loop below indexes the received bodies by the expected count.
    ASSERT_EQ(server.bodies.size(), expectedBodies.size());
    for (qsizetype i = 0; i < expectedBodies.size(); ++i)
        EXPECT_EQ(server.bodies[i].toStdString(), expectedBodies[i].toStdString()) << "request " << i + 1;
    for (const QByteArray& a : server.authorizations) EXPECT_EQ(a, "Bearer " + server.key());

    const json summary = readJson(file("summary.json"));
    EXPECT_EQ(summary.at("title"), "План недели");
    EXPECT_EQ(summary.at("line"), "Обсудили план.");
    EXPECT_EQ(summary.at("summary"), json({"Отчёт", "Сервер"}));
    EXPECT_EQ(summary.at("removed"), json({22}));
    // 1.0 for the promise with its doer and deadline; the manual task stays, in time order; the
    // purchase lies 2 s from a removed time; the old found task is gone.
    const json& found = summary.at("tasks");
    // Fatal as well: the elements are read by index next. Two tasks are left, the promise at 5 s
    // and the manual one at 100 s.
    ASSERT_EQ(found.size(), 2u) << found.dump();
    EXPECT_EQ(found[0].at("what"), "Прислать отчёт");
    EXPECT_EQ(found[0].at("who"), "Собеседник 1");
    EXPECT_EQ(found[0].at("said"), "Собеседник 1");
    EXPECT_EQ(found[0].at("due"), "завтра");
    EXPECT_EQ(found[0].at("at"), 5);
    EXPECT_EQ(found[0].at("confidence").get<double>(), 1.0);
    EXPECT_EQ(found[1].at("what"), "Ручная задача");
    EXPECT_EQ(found[1].at("manual"), true);
    // A joke in the next 15 s halves 0.75 to 0.38; a joking promise with doer and deadline is 0.3;
    // the unsure speaker's joke with a deadline is 0.22 and dropped.
    const json& maybe = summary.at("maybe");
    ASSERT_EQ(maybe.size(), 2u) << maybe.dump();
    EXPECT_EQ(maybe[0].at("what"), "Позвонить поставщику");
    // The model answered "Не указано." for the deadline; such a phrase is stored as no deadline at
    // all.
    EXPECT_EQ(maybe[0].at("due"), "");
    // The check gave "неясно" for who does it, so the speaker of the phrase is not taken as the
    // doer.
    EXPECT_EQ(maybe[0].at("who"), "");
    // 0.75 / 2 = 0.375, stored with two decimals as 0.38. The model itself answered that this was
    // no joke, so the halving comes from the transcript: "шучу" stands in the phrase at 40 s, and
    // the next phrase starts at 60, beyond the 15 s.
    EXPECT_EQ(maybe[0].at("confidence").get<double>(), 0.38);
    EXPECT_EQ(maybe[1].at("what"), "Созвониться");
    EXPECT_EQ(maybe[1].at("who"), "Я");
    EXPECT_EQ(maybe[1].at("confidence").get<double>(), 0.3);

    const json hints = readJson(file("names.json"));
    EXPECT_EQ(hints.at("dismissed"), json({"Собеседник 1→Вера"}));
    ASSERT_EQ(hints.at("hints").size(), 2u) << hints.dump();
    EXPECT_EQ(hints.at("hints")[0], json({{"speaker", "Собеседник 1"}, {"name", "Анна"}, {"quote", "Привет, Анна!"}}));
    EXPECT_EQ(hints.at("hints")[1].at("name"), "Борис");
}

// Shows the order of a split call: all brief parts, all task parts, the name parts and last a
// request that merges the briefs. No check is sent because the task replies are empty, which makes
// eleven requests.
TEST_F(SummarizeJob, LongTranscriptIsSentInParts) {
    // 40 lines of exactly 1500 scalars: brief and name parts of 30 and 10 lines, task parts of 9
    // lines, and one more task part of the last 30 lines.
    std::vector<Said> phrases;
    QStringList lines;
    // The speakers alternate so that neighbouring phrases stay separate lines. Two phrases of one
    // speaker would join, and the line numbers used below would no longer fit.
    for (int i = 0; i < 40; ++i) {
        const char* speaker = i % 2 ? "Собеседник 1" : "Я";
        const QString head = u8(speaker) + QStringLiteral(": ");
        QString text = QStringLiteral("строка %1 ").arg(i + 1);
        while (text.size() < 1500 - head.size()) text += QStringLiteral("слово ");
        // The label counts towards the 1500: the text is 1497 characters after "Я: " and 1486
        // after "Собеседник 1: ". Thirty such lines make exactly 45000 without their line breaks,
        // so one character more per line would move the end of the first part.
        text.truncate(1500 - head.size());
        phrases.push_back({double(i * 10), speaker, text});
        lines.append(head + text);
    }
    writeTranscript(call.path(), phrases);
    // Takes line numbers counted from 1, both ends included: join(31, 40) is lines.mid(30, 10).
    const auto join = [&](int from, int to) { return lines.mid(from - 1, to - from + 1).join(u'\n'); };

    const QByteArray noTasks = R"({"tasks": []})";
    const QByteArray noNames = R"({"names": []})";
    // Replies in the order of the requests: two briefs, six task parts, two name parts and the
    // merged brief. The three titles differ, so the title in summary.json tells which reply was
    // used.
    StandInServer server({StandInServer::content(u8(R"({"title": "Т1", "line": "Линия 1", "summary": ["а", "б"]})").toUtf8()),
                          StandInServer::content(u8(R"({"title": "Т2", "line": "Линия 2", "summary": ["в"]})").toUtf8()),
                          StandInServer::content(noTasks), StandInServer::content(noTasks),
                          StandInServer::content(noTasks), StandInServer::content(noTasks),
                          StandInServer::content(noTasks), StandInServer::content(noTasks),
                          StandInServer::content(noNames), StandInServer::content(noNames),
                          StandInServer::content(u8(R"({"title": "Итог", "line": "Итоговая линия", "summary": ["x"]})").toUtf8())});
    HelpersOverride helpers(server.helpersDir());
    const auto failure = failureOf(summarizer().summarize());
    ASSERT_FALSE(failure) << failure->toStdString();

    const QString names = expected::names(u8("Собеседник 1"));
    const QList<QByteArray> expectedBodies{
        expectedBody(join(1, 30), expected::brief, expected::briefSchema),
        expectedBody(join(31, 40), expected::brief, expected::briefSchema),
        expectedBody(join(1, 9), expected::tasks, expected::taskSchema),
        expectedBody(join(10, 18), expected::tasks, expected::taskSchema),
        expectedBody(join(19, 27), expected::tasks, expected::taskSchema),
        expectedBody(join(28, 36), expected::tasks, expected::taskSchema),
        expectedBody(join(37, 40), expected::tasks, expected::taskSchema),
        expectedBody(join(11, 40), expected::tasks, expected::taskSchema),
        expectedBody(join(1, 30), names, expected::nameSchema),
        expectedBody(join(31, 40), names, expected::nameSchema),
        expectedBody(u8("Часть 1: Линия 1 а б\nЧасть 2: Линия 2 в"), expected::multiPartBrief, expected::briefSchema),
    };
    ASSERT_EQ(server.bodies.size(), expectedBodies.size());
    for (qsizetype i = 0; i < expectedBodies.size(); ++i)
        EXPECT_EQ(server.bodies[i].toStdString(), expectedBodies[i].toStdString()) << "request " << i + 1;

    const json summary = readJson(file("summary.json"));
    EXPECT_EQ(summary.at("title"), "Итог");
    EXPECT_EQ(summary.at("line"), "Итоговая линия");
    EXPECT_EQ(summary.at("tasks"), json::array());
    EXPECT_EQ(summary.at("removed"), json::array());
    // names.json is written even when no name was found, with both of its lists present.
    EXPECT_EQ(readJson(file("names.json")), json({{"hints", json::array()}, {"dismissed", json::array()}}));
}

TEST_F(SummarizeJob, ShortOrEmptyTranscriptsStartNoServer) {
    // A text of exactly n words, for going to either side of the limit of 40.
    const auto words = [](int n) {
        QStringList w;
        for (int i = 0; i < n; ++i) w.append(QStringLiteral("слово"));
        return w.join(u' ');
    };
    // 39 words: nothing happens at all.
    writeTranscript(call.path(), {{0, "Я", words(20)}, {5, "Я", words(19)}});
    {
        StandInServer server({});
        HelpersOverride helpers(server.helpersDir());
        // Too few words is a success that writes nothing: 20 + 19 = 39 is one short of what the
        // last case below has.
        EXPECT_FALSE(failureOf(summarizer().summarize()));
        EXPECT_FALSE(server.started());
        EXPECT_FALSE(QFile::exists(file("summary.json")));
        EXPECT_FALSE(QFile::exists(file("names.json")));
    }
    // No phrases: an error, for the summary as for a question.
    writeTranscript(call.path(), {});
    {
        StandInServer server({});
        HelpersOverride helpers(server.helpersDir());
        // An empty transcript is also under 40 words, yet it is an error, so the test for speech
        // has to come before the word count.
        EXPECT_EQ(failureOf(summarizer().summarize()), u8("В расшифровке нет речи"));
        EXPECT_EQ(failureOf(summarizer().ask(u8("Что решили?"))), u8("В расшифровке нет речи"));
        EXPECT_FALSE(server.started());
    }
    // 40 words of the owner alone: a brief and a task request, no checks, no names.
    writeTranscript(call.path(), {{0, "Я", words(20)}, {5, "Я", words(20)}});
    {
        // Two replies are enough: an empty task list leaves nothing to check, and the owner as
        // sole speaker leaves no name to ask for.
        StandInServer server({StandInServer::content(u8(R"({"title": "Т", "line": "Л", "summary": []})").toUtf8()),
                              StandInServer::content(R"({"tasks": []})")});
        HelpersOverride helpers(server.helpersDir());
        EXPECT_FALSE(failureOf(summarizer().summarize()));
        EXPECT_EQ(server.bodies.size(), 2);
        EXPECT_EQ(readJson(file("summary.json")).at("title"), "Т");
        EXPECT_EQ(readJson(file("names.json")).at("hints"), json::array());
    }
}

// A model that ignores max_tokens: a title of five million letters and a line of a million and a
// half. The summary keeps them cut to their bounds with the mark of the cut, so that summary.json
// and then the call's meta.json stay within the bounds they are read back with: the title after
// its last whole word, the line of one word between two of its letters; an answer of three
// million letters comes as its first 1999 and the mark.
TEST_F(SummarizeJob, AnswersPastTheirBoundsAreCutBeforeAnyFileHoldsThem) {
    // Forty words, just enough for the summary to be made at all.
    QStringList words;
    for (int i = 0; i < 40; ++i) words.append(QStringLiteral("слово"));
    writeTranscript(call.path(), {{0, "Я", words.join(u' ')}});
    writeFile(file("meta.json"), R"({"title": "Звонок 11:46", "duration_sec": 9})");
    // The title has one whole word before the endless one, so the cut can fall after "Созвон"; the
    // line has no space and must be cut inside its word. These letters take two bytes each, which
    // makes about 10 MB and 3 MB.
    const QByteArray title = "Созвон " + QString(5'000'000, u'ы').toUtf8();
    const QByteArray line = QString(1'500'000, u'л').toUtf8();
    {
        StandInServer server(
            {StandInServer::content(R"({"title": ")" + title + R"(", "line": ")" + line + R"(", "summary": []})"),
             StandInServer::content(R"({"tasks": []})")});
        HelpersOverride helpers(server.helpersDir());
        const auto failure = failureOf(summarizer().summarize());
        ASSERT_FALSE(failure) << failure->toStdString();
    }

    // The bound is 4 MiB. The uncut title alone would exceed it; the uncut line would fit here but
    // not into the 1 MiB of meta.json checked below, so each long text tests a bound of its own.
    EXPECT_LE(QFileInfo(file("summary.json")).size(), 4 << 20);
    const json summary = readJson(file("summary.json"));
    // The space before the cut goes too: the mark follows the last letter directly.
    EXPECT_EQ(QString::fromStdString(summary.at("title")), u8("Созвон…"));
    // 499 letters and the mark make 500 characters, so the mark is counted within the bound.
    EXPECT_EQ(QString::fromStdString(summary.at("line")), QString(499, u'л') + u8("…"));
    // Carries the result over into the call's meta.json, where the line of the summary is stored
    // under the key "summary". It reads summary.json, so it has to run after the job.
    CallLibrary::applySummary(call.path());
    EXPECT_LE(QFileInfo(file("meta.json")).size(), 1 << 20);
    EXPECT_EQ(QString::fromStdString(readJson(file("meta.json")).at("summary")), QString(499, u'л') + u8("…"));

    StandInServer server({StandInServer::content(R"({"answer": ")" + QString(3'000'000, u'о').toUtf8() + R"("})")});
    HelpersOverride helpers(server.helpersDir());
    // Again the mark is part of the bound: 1999 letters and one mark make 2000.
    EXPECT_EQ(runTask(summarizer().ask(u8("Что решили?"))), QString(1999, u'о') + u8("…"));
}

// Tests both sides of the limit. With 30 lines the last thirty would be the whole transcript
// again, so one task request is enough; the 31st line brings the second.
TEST_F(SummarizeJob, MoreThanThirtyLinesAddATaskPartOfTheLastThirty) {
    for (const int count : {30, 31}) {
        // The unsure label alternates with the owner's, so every phrase is a line of its own and no
        // name request is made.
        std::vector<Said> phrases;
        QStringList lines;
        for (int i = 0; i < count; ++i) {
            const char* speaker = i % 2 ? "Собеседник ?" : "Я";
            phrases.push_back({double(i), speaker, QStringLiteral("раз два три четыре %1").arg(i + 1)});
            lines.append(u8(speaker) + QStringLiteral(": ") + phrases.back().text);
        }
        writeTranscript(call.path(), phrases);
        QList<StandInServer::Answer> answers{StandInServer::content(R"({"title": "T", "line": "L", "summary": []})"),
                                             StandInServer::content(R"({"tasks": []})")};
        // The number of replies doubles as the expected number of requests in the assertion below.
        if (count > 30) answers.append(StandInServer::content(R"({"tasks": []})"));
        StandInServer server(answers);
        HelpersOverride helpers(server.helpersDir());
        const auto failure = failureOf(summarizer().summarize());
        ASSERT_FALSE(failure) << failure->toStdString();
        ASSERT_EQ(server.bodies.size(), answers.size()) << count << " lines";
        // Index 1 is the first task request, after the brief. The lines are short, so all of them
        // fit into this one regular part.
        EXPECT_EQ(server.bodies[1].toStdString(),
                  expectedBody(lines.join(u'\n'), expected::tasks, expected::taskSchema).toStdString());
        // Of 31 lines, mid(1) leaves out the first and keeps the last thirty.
        if (count > 30) {
            EXPECT_EQ(server.bodies[2].toStdString(),
                      expectedBody(lines.mid(1).join(u'\n'), expected::tasks, expected::taskSchema).toStdString());
        }
    }
}

// Lets the job fail at each of its stages in turn. The names come last, so their case shows that
// summary.json is held back until every request has succeeded, even though its content is complete
// by then.
TEST_F(SummarizeJob, AFailedRequestWritesNothingAndStopsTheServer) {
    const QByteArray brief = u8(R"({"title": "План", "line": "Л", "summary": []})").toUtf8();
    // The quote is really in kCall. An invented one would be dropped, and the cases that need a
    // check request would not get that far.
    const QByteArray tasks = u8(R"({"tasks": [{"what": "Прислать", "due": "", "quote": "я завтра пришлю отчёт"}]})").toUtf8();
    const QByteArray checks =
        R"({"checks": [{"n": 1, "action": true, "agreed": true, "joke": false, "cancelled": false, "how": "", "asked": "", "same": 0}]})";
    // The replies end with the one that fails, so comparing their number with the received bodies
    // proves that no request follows a failure. The answers built by hand skip content(), which
    // allows a reply whose outer form is already wrong.
    struct Case {
        const char* name;
        QList<StandInServer::Answer> answers;
        std::optional<QString> message;  // none: any description
    } cases[] = {
        {"a brief without its line", {StandInServer::content(R"({"title": "x", "summary": []})")},
         u8("Ответ языковой модели не читается: нет ключа «line».")},
        {"content that is not JSON", {StandInServer::content(brief), StandInServer::content("not json")},
         u8("Ответ языковой модели не читается: это не JSON.")},
        {"an error status of the check", {StandInServer::content(brief), StandInServer::content(tasks), StandInServer::status(500)},
         u8("Языковая модель ответила ошибкой")},
        {"no choices for the names",
         {StandInServer::content(brief), StandInServer::content(tasks), StandInServer::content(checks),
          StandInServer::Answer{200, R"({"choices": []})", false}},
         u8("Языковая модель не ответила")},
        {"a reply that is no chat reply", {StandInServer::Answer{200, R"({"choices": [{"text": "x"}]})", false}},
         u8("Ответ языковой модели не читается: нет ключа «message».")},
        {"the server dies during the tasks", {StandInServer::content(brief), StandInServer::dying()}, std::nullopt},
    };
    writeTranscript(call.path(), kCall);
    // Older results that must survive byte for byte; they are written anew for each case, so one
    // case cannot hide the damage of another.
    const QByteArray oldSummary = R"({"title": "Старое", "line": "", "summary": [], "tasks": []})";
    const QByteArray oldNames = R"({"hints": [], "dismissed": ["x"]})";
    for (const Case& c : cases) {
        writeFile(file("summary.json"), oldSummary);
        writeFile(file("names.json"), oldNames);
        StandInServer server(c.answers);
        HelpersOverride helpers(server.helpersDir());
        const auto failure = failureOf(summarizer().summarize());
        ASSERT_TRUE(failure) << c.name;
        // When the server dies, the description comes from the lost connection, so its wording is
        // left open and merely has to be there.
        if (c.message) {
            EXPECT_EQ(*failure, *c.message) << c.name;
        }
        EXPECT_FALSE(failure->isEmpty()) << c.name;
        EXPECT_EQ(server.bodies.size(), c.answers.size()) << c.name;
        EXPECT_EQ(readFile(file("summary.json")), oldSummary) << c.name;
        EXPECT_EQ(readFile(file("names.json")), oldNames) << c.name;
        // Gone by the time the job has failed, not some time later.
        EXPECT_FALSE(server.programRunning()) << c.name;
    }
}

// An answer to "/health" does not prove that the job's own server is listening. The job has to end
// with the same error as for a server that never started, before it sends any request with the
// key.
TEST_F(SummarizeJob, AnotherProgramAtTheAddressNeverGetsTheKeyOrTheTranscript) {
    writeTranscript(call.path(), kCall);
    // A reply is prepared although none should be fetched, so a request sent by mistake would show
    // up in the lists checked below.
    StandInServer server({StandInServer::content("{}")}, StandInServer::Program::LosesTheAddress);
    HelpersOverride helpers(server.helpersDir());
    EXPECT_EQ(failureOf(summarizer().summarize()), u8("Языковая модель не запустилась"));
    EXPECT_FALSE(server.healthHeaders.isEmpty());  // it did answer "/health"
    EXPECT_TRUE(server.authorizations.isEmpty());
    EXPECT_TRUE(server.bodies.isEmpty());
    EXPECT_FALSE(QFile::exists(file("summary.json")));
}

// The error status ends the job while the program still runs and ignores the request to stop. The
// last check does not wait, so the job must have killed it before reporting its own failure.
TEST_F(SummarizeJob, AServerDeafToTerminationIsKilledWhenTheJobEnds) {
    writeTranscript(call.path(), kCall);
    StandInServer server({StandInServer::status(500)}, StandInServer::Program::IgnoresTerm);
    HelpersOverride helpers(server.helpersDir());
    EXPECT_EQ(failureOf(summarizer().summarize()), u8("Языковая модель ответила ошибкой"));
    EXPECT_TRUE(server.started());
    EXPECT_FALSE(server.programRunning());
}

TEST_F(SummarizeJob, AServerThatDoesNotStartFailsTheJob) {
    writeTranscript(call.path(), kCall);
    // No replies are needed, since the program is gone before a request could be made.
    StandInServer server({}, StandInServer::Program::ExitsAtOnce);
    HelpersOverride helpers(server.helpersDir());
    EXPECT_EQ(failureOf(summarizer().summarize()), u8("Языковая модель не запустилась"));
    EXPECT_FALSE(QFile::exists(file("summary.json")));
    EXPECT_FALSE(QFile::exists(file("names.json")));

    // A folder without llama-server. The second override takes the place of the first until the
    // end of the test, and the message differs: a missing program is told apart from one that
    // fails to run.
    QTemporaryDir empty;
    HelpersOverride none(empty.path());
    EXPECT_EQ(failureOf(summarizer().summarize()), u8("В приложении не хватает llama-server. Скачай Zelmor заново."));
}

// A question goes to each part of the transcript with the same wording. With more than one part, a
// further request merges the partial answers; with a single part its answer is the result.
TEST_F(SummarizeJob, QuestionsAreAnsweredPartByPart) {
    // 500 characters over the 2000 that are sent; the case below expects exactly the first 2000.
    const QString longQuestion = QString(2500, u'в');
    struct Case {
        const char* name;
        QString question;  // as asked
        QString sent;      // as it must be sent
        int parts;
    } cases[] = {
        {"one part, question trimmed", u8("  \n Что решили про отчёт?\t\n"), u8("Что решили про отчёт?"), 1},
        {"three parts, a long question cut", longQuestion, longQuestion.left(2000), 3},
        {"an empty question is no refusal", u8("   "), QString(), 1},
    };
    for (const Case& c : cases) {
        std::vector<Said> phrases;
        QStringList parts;
        if (c.parts == 1) {
            phrases.push_back({0, "Я", u8("Отчёт пришлю завтра.")});
            parts.append(u8("Я: Отчёт пришлю завтра."));
        } else {
            // A phrase holds at most 2000 scalars, and the speakers take turns so that no two lines
            // join: 22 lines of 2003 and 2014 scalars fill a part of 45000, the last part takes the rest.
            for (int i = 0; i < c.parts; ++i) {
                QStringList lines;
                // Eleven lines of 2003 and eleven of 2014 make 44187; the next would bring it to
                // 46190, over 45000. The count is even, so a part ends with "Собеседник 1" and the
                // next begins with "Я", which keeps lines from joining across the border.
                for (int line = 0; line < (i + 1 < c.parts ? 22 : 5); ++line) {
                    const char* speaker = line % 2 ? "Собеседник 1" : "Я";
                    // Each part has a letter of its own (а, б, в), so a line that landed in the
                    // wrong part shows in the comparison.
                    const QString text = QString(2000, QChar(u'а' + i));
                    // The number of phrases so far serves as the start time, which keeps the times
                    // rising across the parts.
                    phrases.push_back({double(phrases.size()), speaker, text});
                    lines.append(u8(speaker) + QStringLiteral(": ") + text);
                }
                parts.append(lines.join(u'\n'));
            }
        }
        writeTranscript(call.path(), phrases);
        QList<StandInServer::Answer> answers;
        for (int i = 0; i < c.parts; ++i)
            answers.append(StandInServer::content(u8(R"({"answer": " Ответ %1\n"})").arg(i + 1).toUtf8()));
        // The merged answer ends with a space, to show that the last answer is not trimmed either.
        if (c.parts > 1) answers.append(StandInServer::content(u8(R"({"answer": "Итог "})").toUtf8()));
        StandInServer server(answers);
        HelpersOverride helpers(server.helpersDir());

        QString answer;
        try {
            answer = runTask(summarizer().ask(c.question));
        } catch (const std::exception& e) {
            // A failure is recorded and the loop goes on, so one bad case does not keep the others
            // from running.
            ADD_FAILURE() << c.name << ": " << e.what();
            continue;
        }
        QList<QByteArray> expectedBodies;
        for (const QString& part : parts)
            expectedBodies.append(expectedBody(part, expected::question(c.sent), expected::answerSchema));
        if (c.parts > 1) {
            QStringList merged;
            // Partial answers are passed on untrimmed: one space comes from the pattern and one
            // from the answer, and the answer's own line break plus the joining one leave an empty
            // line between parts. arg() fills both places of %1.
            for (int i = 0; i < c.parts; ++i) merged.append(u8("Ответ по части %1:  Ответ %1\n").arg(i + 1));
            expectedBodies.append(expectedBody(merged.join(u'\n'), expected::questionMerge(c.sent), expected::answerSchema));
        }
        ASSERT_EQ(server.bodies.size(), expectedBodies.size()) << c.name;
        for (qsizetype i = 0; i < expectedBodies.size(); ++i)
            EXPECT_EQ(server.bodies[i].toStdString(), expectedBodies[i].toStdString()) << c.name << " request " << i + 1;
        // Returned exactly as the model wrote it.
        EXPECT_EQ(answer, c.parts > 1 ? u8("Итог ") : u8(" Ответ 1\n")) << c.name;
        EXPECT_TRUE(programEnds(server)) << c.name;
    }
}

TEST_F(SummarizeJob, AFailedPartStopsTheQuestion) {
    std::vector<Said> phrases;
    // Three parts: a phrase holds at most 2000 scalars, a part 45000.
    for (int i = 0; i < 50; ++i) phrases.push_back({double(i), i % 2 ? "Собеседник 1" : "Я", QString(2000, u'о')});
    writeTranscript(call.path(), phrases);
    // The fifty phrases split into 22, 22 and 6. The second part fails, so the third reply stays
    // unused and the first answer is thrown away instead of being returned as a partial result.
    StandInServer server({StandInServer::content(R"({"answer": "1"})"), StandInServer::status(500),
                          StandInServer::content(R"({"answer": "3"})")});
    HelpersOverride helpers(server.helpersDir());
    EXPECT_EQ(failureOf(summarizer().ask(u8("Что?"))), u8("Языковая модель ответила ошибкой"));
    // Two bodies: neither the third part nor the merging request was sent.
    EXPECT_EQ(server.bodies.size(), 2);
    EXPECT_TRUE(programEnds(server));
}

// Runs the same job in a separate process, as started from the command line, and judges it by exit
// code, standard output and the file it writes.
TEST_F(SummarizeJob, DebugCommandLineRunsTheSummary) {
    const QString driver = buildDir() + QStringLiteral("/tests/analysis_command_driver");
    // Starts the driver and gives back its exit code and standard output. The settings go into the
    // child's environment and not into this process.
    const auto run = [&](const QStringList& args, const QString& helpersDir) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZELMOR_DEBUG"), QStringLiteral("1"));
        env.insert(QStringLiteral("ZELMOR_HELPERS"), helpersDir);
        env.insert(QStringLiteral("ZELMOR_HOME"), root().path());
        p.setProcessEnvironment(env);
        p.start(driver, args);
        // The stand-in answers from this thread's event loop while the driver runs.
        QEventLoop loop;
        QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
        // A guard of two minutes, so a driver that hangs fails the test instead of blocking it.
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        // Looked up before waiting, because a process that is already over sends no further
        // finished signal and the loop would then last until the guard.
        if (p.state() != QProcess::NotRunning) loop.exec();
        if (p.state() != QProcess::NotRunning) {
            // A driver past the guard is ended and waited for, so no child is left running when
            // the QProcess is destroyed.
            p.kill();
            p.waitForFinished();
        }
        return std::pair{p.exitCode(), p.readAllStandardOutput()};
    };

    writeTranscript(call.path(), kCall);
    // Three replies suffice: the empty task list makes the check unnecessary.
    StandInServer server({StandInServer::content(u8(R"({"title": "Из командной строки", "line": "Л", "summary": []})").toUtf8()),
                          StandInServer::content(R"({"tasks": []})"), StandInServer::content(R"({"names": []})")});
    // The surplus argument must be ignored. Success is silent: exit code 0 and nothing on standard
    // output.
    const auto [status, out] = run({QStringLiteral("--summarize"), call.path(), kModel, QStringLiteral("extra")}, server.helpersDir());
    EXPECT_EQ(status, 0) << out.toStdString();
    EXPECT_EQ(out, QByteArray());
    EXPECT_EQ(readJson(file("summary.json")).at("title"), "Из командной строки");

    // The folder does not exist, so the run has to fail, with exit code 1 and its message on
    // standard output.
    const auto [failed, message] =
        run({QStringLiteral("--x"), call.path() + QStringLiteral("/missing"), kModel}, server.helpersDir());
    EXPECT_EQ(failed, 1);
    EXPECT_TRUE(message.startsWith(u8("Ошибка: ").toUtf8())) << message.toStdString();
    EXPECT_TRUE(message.endsWith('\n'));
    // Together with the line break at the end this means the message is exactly one line.
    EXPECT_EQ(message.count('\n'), 1);
}

}  // namespace
