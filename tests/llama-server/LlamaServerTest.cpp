// The llama-server we build answers the protocol the application speaks, on a Unix socket:
// health without a key, chat completions with a JSON-schema answer behind a bearer key, 401 for
// a wrong key.
#include "StandInServer.h"
#include "TestSupport.h"
#include "ZelmorError.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace zelmor;
using namespace zelmor::test;

namespace {

// Each test gets its own server process, key and socket. If SetUp fails fatally, the test body is
// skipped but TearDown still runs.
class LlamaServer : public ::testing::Test {
protected:
    void SetUp() override {
        // llama-server binds a Unix socket when the host ends in `.sock`, so the ending matters.
        socket = dir.filePath(QStringLiteral("llama.sock"));
        key = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LLAMA_API_KEY"), QString::fromLatin1(key));
        server.setProcessEnvironment(env);
        server.setStandardOutputFile(QProcess::nullDevice());
        server.setStandardErrorFile(QProcess::nullDevice());
        server.start(helperDir() + QStringLiteral("/llama-server"),
                     {QStringLiteral("-m"), fixturesDir() + QStringLiteral("/llm-tiny.gguf"), QStringLiteral("-c"),
                      QStringLiteral("4096"), QStringLiteral("--host"), socket, QStringLiteral("-np"), QStringLiteral("1"), QStringLiteral("--no-webui"),
                      QStringLiteral("--reasoning"), QStringLiteral("off"), QStringLiteral("-t"), QStringLiteral("2")});
        ASSERT_TRUE(server.waitForStarted(10000));
        // 240 tries with 500 ms between them give the server about 2 minutes or more to load the
        // model; one that exits ends the wait at the next try.
        for (int i = 0; i < 240; ++i) {
            if (exchange(socket, "GET", "/health", {}, {}, 2000).status == 200) return;
            ASSERT_EQ(server.state(), QProcess::Running) << "llama-server exited early";
            QThread::msleep(500);
        }
        FAIL() << "llama-server never became healthy";
    }
    void TearDown() override {
        // Asks first, kills after 10 s, then waits again so that the process is gone before the
        // members are destroyed.
        server.terminate();
        if (!server.waitForFinished(10000)) server.kill();
        server.waitForFinished();
    }
    LocalHttp::Reply chat(const QByteArray& bearer, const nlohmann::json& schema) {
        // In these initializers a list made up of [string, value] pairs becomes a JSON object and
        // other lists become arrays, so `messages` is an array of two objects; the brace count
        // matters.
        const nlohmann::json body = {
            {"messages", {{{"role", "system"}, {"content", "Отвечай JSON."}}, {{"role", "user"}, {"content", "Назови звонок."}}}},
            {"temperature", 0},
            {"max_tokens", 200},
            {"response_format", {{"type", "json_schema"}, {"json_schema", {{"name", "reply"}, {"strict", true}, {"schema", schema}}}}},
        };
        return exchange(socket, "POST", "/v1/chat/completions", QByteArray::fromStdString(body.dump()),
                        {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + bearer}});
    }

    // Declared before the server, so destroyed after it: the folder that holds the socket goes
    // last.
    QTemporaryDir dir;
    QProcess server;
    QString socket;
    QByteArray key;
};

TEST_F(LlamaServer, AnswersSchemaRequestsBehindTheKey) {
    // The limits allow at most 12 + 2 × 8 = 28 characters of text, which keeps the reply short:
    // one cut off by max_tokens would not parse.
    const nlohmann::json schema = {
        {"type", "object"},
        {"properties",
         {{"title", {{"type", "string"}, {"maxLength", 12}}},
          {"points", {{"type", "array"}, {"items", {{"type", "string"}, {"maxLength", 8}}}, {"maxItems", 2}}}}},
        {"required", {"title", "points"}},
        {"additionalProperties", false},
    };
    const LocalHttp::Reply ok = chat(key, schema);
    ASSERT_EQ(ok.status, 200) << ok.body.toStdString();
    const auto reply = nlohmann::json::parse(ok.body.toStdString());
    // The answer is JSON text inside a JSON string, hence the second parse.
    const auto content = nlohmann::json::parse(reply.at("choices").at(0).at("message").at("content").get<std::string>());
    ASSERT_TRUE(content.is_object());
    EXPECT_EQ(content.size(), 2u);
    ASSERT_TRUE(content.at("title").is_string());
    EXPECT_LE(QString::fromStdString(content.at("title").get<std::string>()).size(), 12);
    ASSERT_TRUE(content.at("points").is_array());
    EXPECT_LE(content.at("points").size(), 2u);
    for (const auto& p : content.at("points")) EXPECT_TRUE(p.is_string());

    EXPECT_EQ(chat("wrong-" + key, schema).status, 401);
    // No key at all, and a body that is no valid chat request: 401 shows that the key is checked
    // before the body.
    EXPECT_EQ(exchange(socket, "POST", "/v1/chat/completions", "{}", {{"Content-Type", "application/json"}}).status, 401);
}

}  // namespace
