// LocalModel against the real llama-server with the tiny random model (start, readiness, one
// schema request per reply type, the bearer key, a clean stop), and against the scripted stand-in
// for what the real one cannot be made to do.
#include "Helpers.h"
#include "LocalModel.h"
#include "StandInServer.h"
#include "Summarizer.h"
#include "TestSupport.h"
#include "ZelmorError.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QCoro/QCoroTask>
#include <csignal>
#include <functional>
#include <optional>
#include <gtest/gtest.h>

using namespace zelmor;
using namespace zelmor::test;

namespace {

// Gone for good: neither running nor left as a zombie.
bool processGone(qint64 pid) {
    for (int i = 0; i < 800; ++i) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) return true;
        QEventLoop loop;
        QTimer::singleShot(25, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return false;
}

class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value) : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnv() {
        if (had_) qputenv(name_, old_);
        else qunsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

// Small schemas keep a random model's answers short; the reply types are the application's own.
const QString kBriefSchema = QStringLiteral(
    R"({"type": "object", "required": ["title", "line", "summary"], "properties": {"title": {"type": "string", "maxLength": 8}, "line": {"type": "string", "maxLength": 8}, "summary": {"type": "array", "items": {"type": "string", "maxLength": 6}, "maxItems": 2}}})");
const QString kTaskSchema = QStringLiteral(
    R"({"type": "object", "required": ["tasks"], "properties": {"tasks": {"type": "array", "items": {"type": "object", "properties": {"what": {"type": "string", "maxLength": 6}, "due": {"type": "string", "maxLength": 6}, "quote": {"type": "string", "maxLength": 6}}, "required": ["what", "due", "quote"]}, "maxItems": 2}}})");
const QString kCheckSchema = QString::fromUtf8(
    R"({"type": "object", "required": ["checks"], "properties": {"checks": {"type": "array", "maxItems": 2, "items": {"type": "object", "required": ["n", "action", "agreed", "joke", "cancelled", "how", "asked", "same"], "properties": {"n": {"type": "integer", "minimum": 0, "maximum": 9}, "action": {"type": "boolean"}, "agreed": {"type": "boolean"}, "joke": {"type": "boolean"}, "cancelled": {"type": "boolean"}, "how": {"type": "string", "enum": ["сам", "просят", "неясно"]}, "asked": {"type": "string", "maxLength": 6}, "same": {"type": "integer", "minimum": 0, "maximum": 9}}}}}})");
const QString kNameSchema = QStringLiteral(
    R"({"type": "object", "required": ["names"], "properties": {"names": {"type": "array", "items": {"type": "object", "properties": {"speaker": {"type": "string", "maxLength": 6}, "name": {"type": "string", "maxLength": 6}, "quote": {"type": "string", "maxLength": 6}}, "required": ["speaker", "name", "quote"]}, "maxItems": 2}}})");
const QString kAnswerSchema = QStringLiteral(
    R"({"type": "object", "required": ["answer"], "properties": {"answer": {"type": "string", "maxLength": 12}}})");

// The build's llama-server behind a script that only adds a thread count, so that parallel tests
// do not each take every core; the arguments the application passes stay exactly as they are.
class FewThreads {
public:
    FewThreads() {
        const QString script = dir_.filePath(QStringLiteral("llama-server"));
        writeFile(script, "#!/bin/sh\nexec '" + QFile::encodeName(helperDir()) + "/llama-server' \"$@\" -t 2\n");
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

TEST(LocalModelServer, StartsAnswersEveryReplyTypeAndStops) {
    FewThreads server;
    ScopedEnv debug("ZELMOR_DEBUG", "1");
    ScopedEnv helpers("ZELMOR_HELPERS", server.path().toUtf8());
    ScopedEnv inherited("LLAMA_API_KEY", "inherited-key");
    const int registered = Helpers::registeredCount();

    std::unique_ptr<LocalModel> model = runTask(LocalModel::create(fixturesDir() + QStringLiteral("/llm-tiny.gguf")));
    ASSERT_TRUE(model);
    const qint64 pid = model->processId();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Helpers::registeredCount(), registered + 1);
    const QString socket = model->socketPath();
    EXPECT_EQ(exchange(socket, "GET", "/health").status, 200);

    const QString transcript = QString::fromUtf8("Я: Привет. Завтра пришлю отчёт.\nСобеседник 1: Хорошо.");
    const QString prompt = QString::fromUtf8("Ответь.");
    const auto brief = runTask(model->ask<Summarizer::Brief>(transcript, prompt, kBriefSchema));
    EXPECT_LE(brief.title.size(), 8);
    EXPECT_LE(brief.summary.size(), 2);
    const auto tasks = runTask(model->ask<Summarizer::Tasks>(transcript, prompt, kTaskSchema));
    EXPECT_LE(tasks.tasks.size(), 2u);
    const auto checks = runTask(model->ask<Summarizer::Checks>(transcript, prompt, kCheckSchema));
    for (const auto& c : checks.checks) {
        EXPECT_TRUE(c.how == QString::fromUtf8("сам") || c.how == QString::fromUtf8("просят") ||
                    c.how == QString::fromUtf8("неясно"));
        EXPECT_LE(c.n, 9);
    }
    const auto names = runTask(model->ask<Summarizer::Names>(transcript, prompt, kNameSchema));
    EXPECT_LE(names.names.size(), 2u);
    const auto answer = runTask(model->ask<Summarizer::Answer>(transcript, prompt, kAnswerSchema));
    EXPECT_LE(answer.answer.size(), 12);

    // The launch's own key is the only one: the inherited one and none at all are refused.
    const QByteArray body = LocalModel::requestBody(transcript, prompt, kAnswerSchema);
    EXPECT_EQ(exchange(socket, "POST", "/v1/chat/completions", body,
                       {{"Content-Type", "application/json"}, {"Authorization", "Bearer inherited-key"}})
                  .status,
              401);
    EXPECT_EQ(exchange(socket, "POST", "/v1/chat/completions", body, {{"Content-Type", "application/json"}}).status, 401);

    runTask(model->close());
    EXPECT_FALSE(QFile::exists(QStringLiteral("/proc/%1").arg(pid)));  // waited for, not only told to go
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(socket).path()));
    runTask(model->close());  // a second close does nothing
    EXPECT_TRUE(model->isClosed());
    EXPECT_EQ(Helpers::registeredCount(), registered);
    model.reset();
    EXPECT_TRUE(processGone(pid));
}

TEST(LocalModelServer, AModelFileTheServerCannotLoad) {
    ScopedEnv debug("ZELMOR_DEBUG", "1");
    ScopedEnv helpers("ZELMOR_HELPERS", helperDir().toUtf8());
    const int registered = Helpers::registeredCount();
    try {
        runTask(LocalModel::create(fixturesDir() + QStringLiteral("/no-such-model.gguf")));
        ADD_FAILURE() << "started without a model";
    } catch (const ZelmorError& e) {
        EXPECT_EQ(e.message, QString::fromUtf8("Языковая модель не запустилась"));
    }
    EXPECT_EQ(Helpers::registeredCount(), registered);
}

TEST(LocalModelParts, KeyAndJsonString) {
    const QString a = freshKey(), b = freshKey();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.size(), 36);
    EXPECT_EQ(a, a.toUpper());
    EXPECT_EQ(jsonString(QString::fromUtf8("a/b \"q\" \\ \n\t\x01 ё")),
              QString::fromUtf8("\"a\\/b \\\"q\\\" \\\\ \\n\\t\\u0001 ё\""));
    // An empty transcript still gives both pairs of line feeds.
    EXPECT_TRUE(QString::fromUtf8(LocalModel::requestBody(QString(), QStringLiteral("P"), QStringLiteral("{}")))
                    .contains(QString::fromUtf8("\"Расшифровка:\\n\\n\\n\\n---\\nP\"")));
}

const QString kStandInModel = QStringLiteral("/models/llm.gguf");

QCoro::Task<Summarizer::Answer> question(LocalModel& model) {
    return model.ask<Summarizer::Answer>(QStringLiteral("Я: Привет."), QStringLiteral("Что?"), QStringLiteral("{}"));
}

// Runs the event loop until the condition holds or the limit passes.
bool waitFor(const std::function<bool()>& condition, int ms) {
    for (int waited = 0; !condition() && waited < ms; waited += 10) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return condition();
}

// Between two requests the server ends and another program takes its address: the next request
// fails before anything is sent, and the other program never sees the key or the transcript.
TEST(LocalModelStandIn, AServerThatEndedSinceTheLastRequestFailsTheNextOne) {
    StandInServer server({StandInServer::content(R"({"answer": "первый"})"), StandInServer::content(R"({"answer": "чужой"})")});
    HelpersOverride helpers(server.helpersDir());
    std::unique_ptr<LocalModel> model = runTask(LocalModel::create(kStandInModel));
    EXPECT_EQ(runTask(question(*model)).answer, QString::fromUtf8("первый"));
    ASSERT_TRUE(server.replaceByStranger());
    try {
        runTask(question(*model));
        ADD_FAILURE() << "the other program answered";
    } catch (const ZelmorError& e) {
        EXPECT_EQ(e.message, QString::fromUtf8("Языковая модель перестала работать"));
    }
    EXPECT_EQ(server.bodies.size(), 1);
    EXPECT_EQ(server.authorizations.size(), 1);
    runTask(model->close());
}

// Closing gives a server deaf to SIGTERM its time without holding up the thread's event loop.
TEST(LocalModelStandIn, ClosingLetsTheEventLoopTurn) {
    StandInServer server({}, StandInServer::Program::IgnoresTerm);
    HelpersOverride helpers(server.helpersDir());
    std::unique_ptr<LocalModel> model = runTask(LocalModel::create(kStandInModel));
    std::optional<bool> runningMeanwhile;
    QTimer::singleShot(0, [&] { runningMeanwhile = server.programRunning(); });
    QCoro::Task<> closing = model->close();
    runTask(std::move(closing));
    EXPECT_EQ(runningMeanwhile, std::optional<bool>(true));
    EXPECT_FALSE(server.programRunning());
}

// The quit while a request is open to a server deaf to SIGTERM: the request ends at once and the
// server is killed soon after. In a process of its own, as nothing undoes the quit.
void quitWithARequestOpen() {
    int code = 0;
    {
        StandInServer server({StandInServer::hanging()}, StandInServer::Program::IgnoresTerm);
        HelpersOverride helpers(server.helpersDir());
        std::unique_ptr<LocalModel> model = runTask(LocalModel::create(kStandInModel));
        std::optional<QString> failure;
        bool ended = false;
        auto asking = [&]() -> QCoro::Task<> {
            try {
                QCoro::Task<Summarizer::Answer> asked = question(*model);
                co_await std::move(asked);
            } catch (const ZelmorError& e) {
                failure = e.message;
            }
            ended = true;
        };
        QCoro::Task<> running = asking();
        if (!waitFor([&] { return server.bodies.size() == 1; }, 30000)) code = 1;
        Helpers::stopAll();
        if (!waitFor([&] { return ended; }, 30000)) code = 2;
        else if (failure != QString::fromUtf8("Запрос отменён.")) code = 3;
        if (!waitFor([&] { return !server.programRunning(); }, 30000)) code = 4;
        runTask(model->close());
    }
    std::_Exit(code);
}

TEST(LocalModelStandIn, QuitEndsTheOpenRequestAndTheServer) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(quitWithARequestOpen(), ::testing::ExitedWithCode(0), "");
}

// A server that streams its answer without end fails the request once the answer passes the
// longest one, long before the stream's bound, and says the answer was too long: the limit is
// ours, not the server's fault. The model stays usable.
TEST(LocalModelStandIn, AnAnswerWithoutEndIsAnError) {
    StandInServer server({StandInServer::endless(), StandInServer::content(R"({"answer": "потом"})")});
    HelpersOverride helpers(server.helpersDir());
    std::unique_ptr<LocalModel> model = runTask(LocalModel::create(kStandInModel));
    try {
        runTask(question(*model));
        ADD_FAILURE() << "an endless answer was taken";
    } catch (const ZelmorError& e) {
        EXPECT_EQ(e.message, QString::fromUtf8("Ответ языковой модели слишком длинный"));
    }
    EXPECT_LT(server.endlessSent, StandInServer::kEndlessBound);
    EXPECT_EQ(runTask(question(*model)).answer, QString::fromUtf8("потом"));
    runTask(model->close());
}

// A health check that is never answered is one failed try, not a wait as long as a request's.
TEST(LocalModelStandIn, AnUnansweredHealthCheckIsOneFailedTry) {
    StandInServer server({}, StandInServer::Program::Sleeps, 0, 1);
    HelpersOverride helpers(server.helpersDir());
    std::unique_ptr<LocalModel> model = runTask(LocalModel::create(kStandInModel));
    EXPECT_EQ(server.healthHeaders.size(), 2);
    runTask(model->close());
}

}  // namespace
