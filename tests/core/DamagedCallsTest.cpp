// Call folders damaged or far larger than any call, each opened by the program itself in the test
// desktop: the call is listed, its page and the island's history come up without holding the
// program, its memory stays bounded and SIGTERM ends it at once.
#include "AppProcess.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

using namespace zelmor;
using namespace zelmor::test;
using Json = nlohmann::ordered_json;

namespace {

const QString callId = QStringLiteral("2026-02-01_10-00-00");

// What each call folder holds unless its row says otherwise.
const char* wholeMeta = R"({"title": "Звонок", "duration_sec": 60})";

std::string transcriptJson(const std::vector<Json>& phrases) {
    Json file = {{"segments", phrases}};
    return file.dump();
}
Json phrase(double start, const std::string& speaker, const std::string& text) {
    return {{"start", start}, {"end", start + 1}, {"speaker", speaker}, {"text", text}};
}
std::string wholeTranscript() {
    return transcriptJson({phrase(0, "Я", "Привет"), phrase(2, "Собеседник 1", "Здравствуйте")});
}
std::string letters(size_t count) {
    std::string out;
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) out += "ж";
    return out;
}

struct Files {
    std::string meta = wholeMeta;
    std::optional<std::string> transcript = wholeTranscript();
    std::optional<std::string> markdown;
    std::optional<std::string> summary;
};

struct Row {
    const char* what;
    std::function<void(Files&)> make;
};

const std::vector<Row>& rows() {
    static const std::vector<Row> all = {
        {"a whole call", [](Files&) {}},
        // meta.json that does not parse: the call is listed all the same.
        {"a NUL byte in the title", [](Files& f) { f.meta = std::string("{\"title\": \"Зво\0нок\"}", 20); }},
        {"FF FE C0 AF in the title", [](Files& f) { f.meta = "{\"title\": \"\xff\xfe\xc0\xaf\"}"; }},
        {"a length of 1e309", [](Files& f) { f.meta = R"({"title": "Звонок", "duration_sec": 1e309})"; }},
        {"a length of NaN", [](Files& f) { f.meta = R"({"title": "Звонок", "duration_sec": NaN})"; }},
        {"a bad byte in transcript.json and no transcript.md",
         [](Files& f) {
             f.transcript = wholeTranscript();
             (*f.transcript)[f.transcript->find("Привет")] = '\xff';
         }},
        // Sizes no call reaches.
        {"5,000 tasks",
         [](Files& f) {
             Json tasks = Json::array();
             for (int i = 0; i < 5000; ++i)
                 tasks.push_back({{"who", "Я"}, {"what", "Задача " + std::to_string(i)}, {"due", "завтра"},
                                  {"quote", "сделаю задачу " + std::to_string(i)}, {"at", i}});
             f.summary = Json{{"title", "Итоги"}, {"line", "Коротко"}, {"summary", {"пункт"}}, {"tasks", tasks}}.dump();
         }},
        {"20,000 speakers",
         [](Files& f) {
             std::vector<Json> phrases;
             for (int i = 0; i < 20000; ++i) phrases.push_back(phrase(i * 2, "Собеседник " + std::to_string(i + 1), "Да"));
             f.transcript = transcriptJson(phrases);
         }},
        {"a turn of 1,000,000 letters in transcript.json",
         [](Files& f) { f.transcript = transcriptJson({phrase(0, "Собеседник 1", letters(1000000))}); }},
        {"a turn of 1,000,000 letters in transcript.md",
         [](Files& f) {
             f.transcript.reset();
             f.markdown = "# Звонок " + callId.toStdString() + "\n\n**[00:00] Собеседник 1:** " + letters(1000000) + "\n";
         }},
    };
    return all;
}

void write(const QString& path, const std::optional<std::string>& bytes) {
    if (bytes) writeFile(path, QByteArray::fromStdString(*bytes));
}

// A debug word over the bus, answered within `ms`: the program's main thread is free again.
bool answers(const QString& word, int ms) {
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.zelmor.Zelmor"), QStringLiteral("/"),
                                                       QStringLiteral("org.zelmor.debug"), QStringLiteral("command"));
    call << word;
    return QDBusConnection::sessionBus().call(call, QDBus::Block, ms).type() == QDBusMessage::ReplyMessage;
}

// The process's peak resident memory, in MB; -1 when it cannot be read.
double peakMemoryMb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    return -1;
}

class DamagedCalls : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || !QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "needs the test desktop (scripts/test-env.sh)";
        ASSERT_TRUE(waitUntil([] { return AppProcess::nameOwner() == 0; })) << "another copy still runs";
    }
};

// A freeze shows as a word not answered within this: the faults held the program for a minute or
// more (and its memory past the bound below), a drawn page answers at once on a quiet machine and
// within a few seconds with every core busy.
constexpr int answerMs = 10000;

// One row: the program started on a home with the row's call folder alone.
void open(const Row& row) {
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zelmor.history-window.debug=true"));
    AppProcess app({.debug = true, .extra = extra});
    const QString folder = app.root() + QLatin1Char('/') + callId;
    QDir().mkpath(folder);
    Files files;
    row.make(files);
    write(folder + QStringLiteral("/meta.json"), files.meta);
    write(folder + QStringLiteral("/transcript.json"), files.transcript);
    write(folder + QStringLiteral("/transcript.md"), files.markdown);
    write(folder + QStringLiteral("/summary.json"), files.summary);

    app.start();
    ASSERT_TRUE(waitUntil([&] { return AppProcess::nameOwner() == app.pid(); })) << app.log().toStdString();
    // Listed: the window opens on the newest call, which is this one.
    ASSERT_TRUE(waitUntil(
        [&] {
            answers(QStringLiteral("window"), 30000);
            return app.log().contains(QStringLiteral(u"окно истории: ") + callId);
        },
        30000))
        << "the call is not listed\n"
        << app.log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return AppProcess::hasWindow(app.pid(), QStringLiteral("Zelmor")); }));
    ASSERT_TRUE(app.waitForLog(QStringLiteral(u"страница звонка: %1, реплик ").arg(callId))) << app.log().toStdString();
    EXPECT_TRUE(answers(QStringLiteral("window"), answerMs)) << "the call's page holds the program";
    EXPECT_TRUE(answers(QStringLiteral("history"), answerMs)) << "the island's history holds the program";
    EXPECT_TRUE(answers(QStringLiteral("window"), answerMs));
    const double peak = peakMemoryMb(app.pid());
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 500);
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(answerMs), 0) << "SIGTERM not answered";
}

TEST_F(DamagedCalls, EveryCallIsListedAndOpensWithoutHoldingTheProgram) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.what);
        open(row);
    }
}

}  // namespace
