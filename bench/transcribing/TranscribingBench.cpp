// Two figures of the transcription pipeline, each as a ratio to what it wraps:
//  prepare: a long M4A track (48 kHz AAC, as the recorder writes it) made ready for the helper
//           (decoded to 16 kHz mono, window levels, lead-in trimmed, the WAV written), against
//           `ffmpeg -i track.m4a -ar 16000 -ac 1 out.wav`;
//  job:     WhisperJob on a two-track call with the tiny model, against zelmor-whisper run by
//           itself on the same two prepared WAVs with the same arguments, started as the job
//           starts it (the helpers' niceness and batch scheduling, its output read through a pipe).
// Inputs are made from the fixtures with ffmpeg in a temporary folder that is removed at the end.
//
// Usage: zelmor_transcribing_bench [prepare|job|all] [--minutes M] [--runs N]
// (defaults: prepare 60 min, 5 runs; job 10 min, 1 run). The build's fixtures must exist:
// `ctest --test-dir BUILD -R fixtures.generate`.
#include "ChildProcess.h"
#include "Helpers.h"
#include "WhisperJob.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace zelmor;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

[[noreturn]] void die(const QString& message) {
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    std::exit(2);
}

// Runs a program directly (no shell) with its output thrown away; returns its exit status.
int spawn(const QString& program, const QStringList& args) {
    std::vector<QByteArray> bytes{QFile::encodeName(program)};
    for (const QString& a : args) bytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : bytes) argv.push_back(b.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    pid_t got;
    while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (got < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs a helper as the job's runner does (through the registry, so with the helpers' priority and
// scheduling, its merged output read to the end); returns its termination status.
int runHelper(const QString& program, const QStringList& args) {
    auto child = std::make_shared<ChildProcess>(program, args);
    Helpers::launch(child);
    while (child->readLine()) {
    }
    const int status = child->waitForExit();
    Helpers::forget(child);
    return status;
}

void ffmpeg(const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-v", "error", "-y"} + args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        die(QStringLiteral("ffmpeg failed: ") + args.join(u' ') + u'\n' + QString::fromLocal8Bit(p.readAll()));
}

// A track of `minutes` from a fixture voice, looped, in the recorder's form: 48 kHz AAC at 64 kb/s
// per channel. One minute is encoded and then repeated without re-encoding.
void makeTrack(const QString& source, int channels, double minutes, const QString& m4a) {
    const QString bitrate = QString::number(64 * channels) + u'k';
    const QString minute = m4a + QStringLiteral(".minute.m4a");
    const double first = std::min(minutes, 1.0);
    ffmpeg({"-stream_loop", "-1", "-i", source, "-t", QString::number(first * 60), "-ar", "48000", "-ac",
            QString::number(channels), "-c:a", "aac", "-b:a", bitrate, minute});
    ffmpeg({"-stream_loop", "-1", "-i", minute, "-t", QString::number(minutes * 60), "-c", "copy", m4a});
    QFile::remove(minute);
}

void readWhole(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) die(QStringLiteral("cannot read ") + path);
    while (!f.read(1 << 20).isEmpty()) {
    }
}

// What the job does with a track before the helper sees it.
struct Prepared {
    double decode = 0, levels = 0, trim = 0, wav = 0;
    size_t samples = 0;
};

Prepared prepare(const QString& m4a, const QString& wavPath) {
    Prepared p;
    auto t = Clock::now();
    WhisperJob::Samples samples = WhisperJob::decodeTrack(m4a);
    p.decode = since(t);
    t = Clock::now();
    WhisperJob::Levels levels = WhisperJob::windowLevels(samples);
    p.levels = since(t);
    t = Clock::now();
    std::optional<WhisperJob::Trimmed> trimmed = WhisperJob::trimLeadIn(std::move(samples), std::move(levels));
    p.trim = since(t);
    if (!trimmed) die(QStringLiteral("the track reads as silent"));
    t = Clock::now();
    QFile out(wavPath);
    const QByteArray bytes = WhisperJob::wavData(trimmed->samples);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size() || !out.flush())
        die(QStringLiteral("cannot write ") + wavPath);
    out.close();
    p.wav = since(t);
    p.samples = trimmed->samples.size();
    return p;
}

void benchPrepare(const QString& fixtures, const QString& work, double minutes, int runs) {
    const QString m4a = work + QStringLiteral("/track.m4a");
    makeTrack(fixtures + QStringLiteral("/me.wav"), 1, minutes, m4a);
    const QString ours = work + QStringLiteral("/ours.wav"), theirs = work + QStringLiteral("/theirs.wav");
    const QStringList reference{"-nostdin", "-v", "error", "-y", "-i", m4a, "-ar", "16000", "-ac", "1", theirs};
    // Warm the page cache (and the output files' blocks) for both sides alike.
    prepare(m4a, ours);
    if (spawn(QStringLiteral("ffmpeg"), reference) != 0) die(QStringLiteral("ffmpeg failed on the track"));

    std::vector<double> a, b, decode, levels, trim, wav;
    size_t samples = 0;
    for (int r = 0; r < runs; ++r) {
        QFile::remove(ours);
        auto t = Clock::now();
        const Prepared p = prepare(m4a, ours);
        a.push_back(since(t));
        decode.push_back(p.decode);
        levels.push_back(p.levels);
        trim.push_back(p.trim);
        wav.push_back(p.wav);
        samples = p.samples;
        QFile::remove(theirs);
        t = Clock::now();
        if (spawn(QStringLiteral("ffmpeg"), reference) != 0) die(QStringLiteral("ffmpeg failed on the track"));
        b.push_back(since(t));
    }
    const double ma = median(a), mb = median(b);
    std::printf("preparing a %g min M4A track (%zu samples): decode %.2f s, levels %.2f s, trim %.2f s, WAV %.2f s\n",
                minutes, samples, median(decode), median(levels), median(trim), median(wav));
    std::printf("preparing a %g min M4A track: %.2f s; ffmpeg -ar 16000 -ac 1 to WAV: %.2f s; ratio %.2f (target <= 1.2)"
                " [median of %d]\n",
                minutes, ma, mb, ma / mb, runs);
    std::fflush(stdout);
}

void runJob(const WhisperJob& job) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    auto body = [&]() -> QCoro::Task<> {
        try {
            co_await job.run();
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    QCoro::Task<> running = body();
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
}

QStringList lines(const QByteArray& bytes) {
    QString text = QString::fromUtf8(bytes);
    if (text.endsWith(u'\n')) text.chop(1);
    return text.split(u'\n');
}

void benchJob(const QString& fixtures, const QString& build, const QString& work, double minutes, int runs) {
    const QString model = fixtures + QStringLiteral("/whisper-tiny.bin");
    const QString helper = build + QStringLiteral("/libexec/zelmor/zelmor-whisper");
    if (!QFileInfo(helper).isExecutable()) die(QStringLiteral("no helper at ") + helper);
    const QString folder = work + QStringLiteral("/2025-05-06_07-08-09");
    QDir().mkpath(folder);
    makeTrack(fixtures + QStringLiteral("/me.wav"), 1, minutes, folder + QStringLiteral("/me.m4a"));
    makeTrack(fixtures + QStringLiteral("/them.wav"), 2, minutes, folder + QStringLiteral("/them.m4a"));
    QDir().mkpath(work + QStringLiteral("/tmp"));
    qputenv("TMPDIR", QFile::encodeName(work + QStringLiteral("/tmp")));

    // One pass through a stand-in helper that keeps the job's WAV files and arguments and answers
    // with an empty transcript, so the direct runs get exactly what the job gives the helper.
    const QString capture = work + QStringLiteral("/capture"), stand = work + QStringLiteral("/stand-in");
    QDir().mkpath(capture);
    QDir().mkpath(stand);
    const QString script = stand + QStringLiteral("/zelmor-whisper");
    {
        QFile f(script);
        if (!f.open(QIODevice::WriteOnly)) die(QStringLiteral("cannot write ") + script);
        f.write("#!/bin/sh\nd='" + QFile::encodeName(capture) +
                "'\n"
                "n=$(ls \"$d\" | grep -c '^args-'); n=$((n + 1))\n"
                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/args-$n\"\n"
                "audio= output=\n"
                "while [ $# -gt 0 ]; do\n"
                "    case $1 in --audio) audio=$2 ;; --output) output=$2 ;; --detect) echo 'language: ru'; exit 0 ;; esac\n"
                "    shift 2\n"
                "done\n"
                "cp \"$audio\" \"$d/audio-$n.wav\"\n"
                "printf '{\"transcription\": []}\\n' > \"$output\"\n");
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    qputenv("ZELMOR_DEBUG", "1");
    qputenv("ZELMOR_HELPERS", QFile::encodeName(stand));
    const WhisperJob job(folder, model, QStringLiteral("ru"));
    runJob(job);
    qunsetenv("ZELMOR_HELPERS");
    qunsetenv("ZELMOR_DEBUG");

    std::vector<QStringList> direct;
    for (int n = 1; QFile::exists(capture + QStringLiteral("/args-%1").arg(n)); ++n) {
        QFile f(capture + QStringLiteral("/args-%1").arg(n));
        if (!f.open(QIODevice::ReadOnly)) die(QStringLiteral("cannot read the captured arguments"));
        QStringList args = lines(f.readAll());
        const qsizetype audio = args.indexOf(QStringLiteral("--audio")), output = args.indexOf(QStringLiteral("--output"));
        if (audio < 0 || output < 0 || output + 1 >= args.size()) die(QStringLiteral("odd captured arguments: ") + args.join(u' '));
        args[audio + 1] = capture + QStringLiteral("/audio-%1.wav").arg(n);
        args[output + 1] = work + QStringLiteral("/direct-%1.json").arg(n);
        direct.push_back(args);
    }
    if (direct.size() != 2) die(QStringLiteral("expected two helper runs, the job made %1").arg(direct.size()));

    // Both sides read the same model and start the same helper: warm both once.
    readWhole(model);
    runHelper(helper, {});

    std::vector<double> a, b, first, second;
    for (int r = 0; r < runs; ++r) {
        auto t = Clock::now();
        runJob(job);  // the real helper, from the build tree's libexec/zelmor
        a.push_back(since(t));
        std::vector<double> parts;
        for (const QStringList& args : direct) {
            t = Clock::now();
            const int status = runHelper(helper, args);
            parts.push_back(since(t));
            if (status != 0) die(QStringLiteral("zelmor-whisper exited with %1").arg(status));
        }
        first.push_back(parts[0]);
        second.push_back(parts[1]);
        b.push_back(parts[0] + parts[1]);
    }
    const double ma = median(a), mb = median(b);
    std::printf("transcription job on a %g min two-track call: %.2f s; zelmor-whisper alone on the two WAVs: %.2f s"
                " (%.2f + %.2f); ratio %.3f (target <= 1.1) [median of %d]\n",
                minutes, ma, mb, median(first), median(second), ma / mb, runs);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString which = QStringLiteral("all");
    double minutes = 0;
    int runs = 0;
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--minutes") && i + 1 < args.size()) minutes = args[++i].toDouble();
        else if (args[i] == QLatin1String("--runs") && i + 1 < args.size()) runs = args[++i].toInt();
        else if (args[i] == QLatin1String("prepare") || args[i] == QLatin1String("job") || args[i] == QLatin1String("all"))
            which = args[i];
        else die(QStringLiteral("usage: zelmor_transcribing_bench [prepare|job|all] [--minutes M] [--runs N]"));
    }
    // The executable sits in <build>/bin.
    const QString build = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
    QString fixtures = qEnvironmentVariable("ZELMOR_FIXTURES");
    if (fixtures.isEmpty()) fixtures = build + QStringLiteral("/fixtures");
    for (const char* name : {"me.wav", "them.wav", "whisper-tiny.bin"})
        if (!QFile::exists(fixtures + u'/' + QLatin1String(name)))
            die(QStringLiteral("no fixtures in %1: run ctest --test-dir %2 -R fixtures.generate").arg(fixtures, build));

    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/zelmor-bench-XXXXXX"));
    if (!work.isValid()) die(QStringLiteral("no temporary folder"));
    try {
        if (which != QLatin1String("job")) {
            QDir().mkpath(work.filePath("prepare"));
            benchPrepare(fixtures, work.filePath("prepare"), minutes > 0 ? minutes : 60, runs > 0 ? runs : 5);
            QDir(work.filePath("prepare")).removeRecursively();
        }
        if (which != QLatin1String("prepare")) {
            QDir().mkpath(work.filePath("job"));
            benchJob(fixtures, build, work.filePath("job"), minutes > 0 ? minutes : 10, runs > 0 ? runs : 1);
        }
    } catch (const std::exception& e) {
        die(QStringLiteral("failed: ") + QString::fromUtf8(e.what()));
    }
    return 0;
}
