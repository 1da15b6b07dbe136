// Runs the summary job on a generated 30-minute call against the real llama-server with the tiny
// model and prints the share of the job's wall time spent outside the server's own request handling.
// The server's side is the "total time" (prompt + generation) of every request, read from the log it
// writes; the job itself runs unchanged. The server is started through a script in a helper
// folder of the bench's own that adds the thread count (ZELMOR_BENCH_THREADS, 4 by default) and
// the log file to the application's arguments.
//
// usage: zelmor_analysis_bench [MODEL.gguf|""] [RUNS] [--no-plain]
#include "LocalModel.h"
#include "Summarizer.h"
#include "TestSupport.h"
#include "ZelmorError.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <cstdio>
#include <vector>

using namespace zelmor;

namespace {

QString u8(const char* s) { return QString::fromUtf8(s); }

// Two people planning work for half an hour: sentences put together from everyday pieces, so that
// no two phrases are quite alike and promises, dates and names turn up as in a real call.
QString sentence(QRandomGenerator& rng) {
    static const char* const who[] = {"я", "ты", "Анна", "Борис", "мы с Олегом", "бухгалтерия", "заказчик", "команда"};
    static const char* const act[] = {"пришлёт отчёт по проекту", "посмотрит договор с поставщиком",
                                      "созвонится с юристами", "доделает презентацию для клиента",
                                      "купит новый сервер", "проверит счета за прошлый месяц",
                                      "соберёт требования к приложению", "назначит встречу с дизайнерами",
                                      "напишет письмо в банк", "обновит план работ на квартал"};
    static const char* const when[] = {"завтра", "в понедельник", "до конца недели", "после обеда", "к пятнице",
                                       "сегодня вечером", "на следующей неделе", "пятнадцатого числа"};
    static const char* const filler[] = {"Слушай,", "Ну смотри,", "Короче,", "Да,", "Хорошо,", "Погоди,",
                                         "Кстати,", "Если честно,", "В общем,", "Ага,"};
    static const char* const remark[] = {
        "а то в прошлый раз всё съехало на две недели.", "потому что без этого дальше не двинемся.",
        "я ещё уточню, но вроде так.", "если ничего не поменяется.", "и тогда уже будем решать с бюджетом.",
        "там, правда, есть вопросы по срокам.", "только давай без спешки, чтобы не переделывать.",
        "мне кажется, это реально.", "а с остальным разберёмся потом.", "заодно и цифры сверим."};
    static const char* const aside[] = {
        "Погода сегодня, конечно, ужасная, весь день дождь.", "Я тут кофе пролил на клавиатуру, представляешь.",
        "Связь немного пропадает, повтори, пожалуйста.", "Ладно, это я так, к слову.",
        "Помнишь, как мы в прошлом году сдавали проект ночью?", "Подожди секунду, мне звонят по другой линии.",
        "Вообще отчёт получился неплохой, только таблицы кривые.", "Да, согласен, так будет проще всем."};
    auto pick = [&](const auto& list) { return u8(list[rng.bounded(int(std::size(list)))]); };
    if (rng.bounded(4) == 0) return pick(aside);
    return pick(filler) + u' ' + pick(who) + u' ' + pick(act) + u' ' + pick(when) + QStringLiteral(", ") + pick(remark);
}

// transcript.json of a call of `seconds`, two speakers taking turns, 14 characters a second.
void writeTranscript(const QString& folder, double seconds) {
    QRandomGenerator rng(20240611);
    nlohmann::json segments = nlohmann::json::array();
    const char* speaker = "Я";
    double at = 0.4;
    bool introduced = false;
    while (at < seconds) {
        QString text = sentence(rng);
        if (rng.bounded(3) == 0) text += u' ' + sentence(rng);
        if (!introduced && std::string_view(speaker) != "Я") {
            text = u8("Алло, привет, это Вера из отдела продаж. ") + text;
            introduced = true;
        }
        const double length = double(text.size()) / 14.0;
        segments.push_back({{"start", at}, {"end", at + length}, {"speaker", speaker}, {"text", text.toStdString()}});
        at += length + 0.3 + 0.1 * rng.bounded(8);
        if (rng.bounded(5) != 0) speaker = std::string_view(speaker) == "Я" ? "Собеседник 1" : "Я";
    }
    QFile file(folder + QStringLiteral("/transcript.json"));
    if (!file.open(QIODevice::WriteOnly)) throw ZelmorError(QStringLiteral("cannot write transcript.json"));
    file.write(QByteArray::fromStdString(nlohmann::json{{"segments", segments}}.dump()));
}

struct ServerSide {
    int requests = 0;
    double totalMs = 0;  // prompt + generation as the server counts them
    double promptMs = 0;
    long promptTokens = 0;
    long predicted = 0;
};

ServerSide readServerLog(const QString& path) {
    QFile file(path);
    ServerSide out;
    if (!file.open(QIODevice::ReadOnly)) return out;
    const QString log = QString::fromUtf8(file.readAll());
    static const QRegularExpression prompt(QStringLiteral(R"(prompt eval time =\s*([\d.]+) ms /\s*(\d+) tokens)"));
    static const QRegularExpression eval(QStringLiteral(R"(\|\s+eval time =\s*([\d.]+) ms /\s*(\d+) tokens)"));
    static const QRegularExpression total(QStringLiteral(R"(total time =\s*([\d.]+) ms)"));
    for (auto it = prompt.globalMatch(log); it.hasNext();) {
        const auto m = it.next();
        out.promptMs += m.captured(1).toDouble();
        out.promptTokens += m.captured(2).toLong();
    }
    for (auto it = eval.globalMatch(log); it.hasNext();) out.predicted += it.next().captured(2).toLong();
    for (auto it = total.globalMatch(log); it.hasNext();) {
        out.totalMs += it.next().captured(1).toDouble();
        ++out.requests;
    }
    return out;
}


double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The system's load average over the last minute, and the processors there are for it.
QString load() {
    QFile f(QStringLiteral("/proc/loadavg"));
    const QByteArray first = f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0) : QByteArray("?");
    return QStringLiteral("load average %1 on %2 processors").arg(QString::fromLatin1(first)).arg(QThread::idealThreadCount());
}

double since(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString build = QStringLiteral(ZELMOR_BENCH_BUILD);
    const QString model = argc > 1 && *argv[1] ? QString::fromLocal8Bit(argv[1]) : build + QStringLiteral("/fixtures/llm-tiny.gguf");
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const bool skipPlain = argc > 3 && QByteArray(argv[3]) == "--no-plain";
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!QFile::exists(model)) {
        std::fprintf(stderr, "no model %s (run: ctest --test-dir %s -R fixtures.generate)\n", qPrintable(model),
                     qPrintable(build));
        return 2;
    }
    QTemporaryDir work;
    if (!work.isValid()) return 2;
    // The build's own llama-server, a private recordings root, the threads the tests use.
    qputenv("ZELMOR_DEBUG", "1");
    const QString real = (qEnvironmentVariableIsSet("ZELMOR_HELPERS") ? qEnvironmentVariable("ZELMOR_HELPERS")
                                                                       : build + QStringLiteral("/libexec/zelmor")) +
                         QStringLiteral("/llama-server");
    if (!qEnvironmentVariableIsSet("ZELMOR_BENCH_THREADS")) qputenv("ZELMOR_BENCH_THREADS", "4");
    qputenv("ZELMOR_HOME", work.path().toUtf8());
    // A helper folder whose llama-server is the real one with the bench's settings and `extra`.
    const auto serverWith = [&](const QString& name, const QByteArray& extra) {
        const QString helpers = work.path() + u'/' + name;
        QDir().mkpath(helpers);
        QFile script(helpers + QStringLiteral("/llama-server"));
        script.open(QIODevice::WriteOnly);
        script.write("#!/bin/sh\nexec '" + real.toUtf8() +
                     "' \"$@\" -t \"$ZELMOR_BENCH_THREADS\" --log-timestamps --log-file \"$ZELMOR_BENCH_LOG\"" + extra + "\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("ZELMOR_HELPERS", helpers.toUtf8());
    };

    const QString call = work.path() + QStringLiteral("/call");
    QDir().mkpath(call);
    writeTranscript(call, 30 * 60);
    {
        QFile t(call + QStringLiteral("/transcript.json"));
        t.open(QIODevice::ReadOnly);
        const auto segments = nlohmann::json::parse(t.readAll().toStdString())["segments"];
        qsizetype chars = 0;
        for (const auto& s : segments) chars += QString::fromStdString(s["text"].get<std::string>()).size();
        std::printf("transcript: 30 min, %zu phrases, %lld characters; model %s, %s threads; at the start: %s\n",
                    segments.size(), (long long)chars, qPrintable(QFileInfo(model).fileName()),
                    qgetenv("ZELMOR_BENCH_THREADS").constData(), qPrintable(load()));
    }

    // One job as it is: the random model's long answers may not come back as JSON.
    const auto runJob = [&](const QString& log, ServerSide& server) {
        qputenv("ZELMOR_BENCH_LOG", log.toUtf8());
        QFile::remove(call + QStringLiteral("/summary.json"));
        QFile::remove(call + QStringLiteral("/names.json"));
        QString outcome = QStringLiteral("summary.json and names.json written");
        const auto t0 = std::chrono::steady_clock::now();
        try {
            test::runTask(Summarizer{call, model}.summarize());
        } catch (const ZelmorError& e) {
            outcome = QStringLiteral("job failed: ") + e.message;
        } catch (const std::exception& e) {
            outcome = QStringLiteral("job failed: ") + QString::fromUtf8(e.what());
        }
        const double wall = since(t0);
        server = readServerLog(log);
        return std::pair{wall, outcome};
    };
    const auto report = [](const char* what, double wall, const ServerSide& server, const QString& outcome) {
        std::printf("%s: job %.2f s; %d requests, server %.2f s (prompt %.2f s for %ld tokens, %ld tokens "
                    "generated); outside %.3f; %s\n",
                    what, wall, server.requests, server.totalMs / 1000,
                    server.promptMs / 1000, server.promptTokens, server.predicted, (wall - server.totalMs / 1000) / wall,
                    qPrintable(outcome));
    };
    if (!skipPlain) {
        serverWith(QStringLiteral("plain"), {});
        ServerSide server;
        const auto [wall, outcome] = runJob(work.path() + QStringLiteral("/plain.log"), server);
        report("unchanged server", wall, server, outcome);
    }

    // For the timed runs the server is started through a script that only adds a bias towards the
    // closing quote and brackets of the tiny model's vocabulary: every string ends at once, every
    // answer is short valid JSON and the job runs all its requests. The request bodies are unchanged.
    QByteArray bias;
    for (const char* id : {"29908", "15945", "3108", "29913", "29962"})  // " "" "] } ]
        bias += QByteArray(" --logit-bias ") + id + "+30";
    serverWith(QStringLiteral("biased"), bias);

    // Starting and stopping the server alone: the part of the job outside any request.
    std::vector<double> startStop;
    for (int i = 0; i < runs; ++i) {
        qputenv("ZELMOR_BENCH_LOG", (work.path() + QStringLiteral("/start-%1.log").arg(i)).toUtf8());
        const auto t0 = std::chrono::steady_clock::now();
        auto llm = test::runTask(LocalModel::create(model));
        test::runTask(llm->close());
        startStop.push_back(since(t0));
    }

    std::vector<double> shares, walls, served;
    for (int i = 0; i < runs; ++i) {
        ServerSide server;
        const auto [wall, outcome] = runJob(work.path() + QStringLiteral("/job-%1.log").arg(i), server);
        walls.push_back(wall);
        served.push_back(server.totalMs / 1000);
        shares.push_back((wall - server.totalMs / 1000) / wall);
        report(qPrintable(QStringLiteral("run %1").arg(i + 1)), wall, server, outcome);
    }
    const double job = median(walls), inside = median(served), startup = median(startStop);
    std::printf("summary job of a 30-minute call: %.2f s; inside llama-server's request handling: %.2f s; server "
                "start and stop alone %.2f s; share outside %.3f (target <= 0.05); without the start and stop %.3f\n",
                job, inside, startup, median(shares), (job - startup - inside) / (job - startup));
    std::printf("at the end: %s\n", qPrintable(load()));
    return 0;
}
