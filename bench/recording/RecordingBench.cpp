// Two figures of the recording engine:
//  record   - CPU time of a two-track recording from the test source as a fraction of its wall
//             time, the tracks compressed as they are recorded (target <= 0.1 of one core); start
//             and stop apart. The stop's wall time, from stopNow to a finished stop (both tracks
//             compressed and checked, CAF files gone, meta.json written): target <= 10 s after a
//             60-minute recording (--seconds 3600). The growth of the resident memory from the
//             end of the recording's first minute to its stop, per hour: target <= 3 MB per hour.
//  compress - wall time of CallFinisher::encodeAAC on both tracks against `ffmpeg -c:a aac` on the
//             same CAF files, same bit rate and channels (target <= 1.2).
//  latency  - each track's start latency, from the start asked to its first sound, paired with
//             parec's first bytes on the same device started at the same moment (at 20 ms, the
//             recorder's own fragments, and with the server's default buffer), a later phase of
//             the devices' blocks in each run; the players play with the server's default
//             buffer, as most do. The start's confirmation apart. In the test desktop only.
//  pool     - from asking for a start (as the application model does, awaiting Recorder::start
//             on the main thread) to its confirmation, with both tracks' first frames written,
//             while the shared thread pool is idle and while every one of its threads is busy
//             (CPU-bound jobs of 0.5 s queued without end, as a transcription's decoding and a
//             history load of a large home give it) side by side; --threads N sets the pool's
//             size, as on a machine of N cores. From the test source.
//  memory   - resident memory of whole calls as the program makes them: a recorder from the test
//             source whose `them` track feeds the live speaker recognition (with --models DIR,
//             networks of the real shapes from bench/diarization/make_models.py; without it the
//             recognizer cannot prepare and only the recorder is measured). Before the call, one
//             minute into it, at the end, right after the stop and once the recognizer's finish is
//             over; several calls in one process, so that each shows what the one before left,
//             each against idle.
//  calls    - the same for ten calls in a row (--runs) from the sound server's devices of the test
//             desktop, which players feed, as the program records them: the resident memory once
//             each call is finished beside idle (target: flat from the second call on, within
//             10 MB of the first call's level).
// Inputs are made from the fixtures me.wav and them.wav into a temporary folder.
#include "CallFinisher.h"
#include "LiveSpeakers.h"
#include "Memory.h"
#include "Memory.h"
#include "OnDeviceDiarizationEngine.h"
#include "Sha256.h"
#include "MediaDecoder.h"
#include "Recorder.h"
#include "TrackWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

using namespace zelmor;

namespace {

double wallNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double cpuNow() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Resident memory of this process, in MB.
double residentMB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / 1048576.0;
}

[[noreturn]] void die(const QString& text) {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::exit(2);
}

struct Clip {
    int rate = 0;
    int channels = 0;
    std::vector<float> interleaved;
    long long frames() const { return channels ? (long long)interleaved.size() / channels : 0; }
};

Clip readClip(const QString& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!f) die(QStringLiteral("cannot read ") + path);
    Clip clip{info.samplerate, info.channels, std::vector<float>(size_t(info.frames) * size_t(info.channels))};
    const sf_count_t got = sf_readf_float(f, clip.interleaved.data(), info.frames);
    sf_close(f);
    clip.interleaved.resize(size_t(std::max<sf_count_t>(got, 0)) * size_t(info.channels));
    if (clip.frames() == 0) die(path + QStringLiteral(" holds no audio"));
    return clip;
}

// The clip repeated to at least `seconds`, as a 16-bit WAV for the test source.
void writeLoopedWav(const Clip& clip, double seconds, const QString& path) {
    SF_INFO info{};
    info.samplerate = clip.rate;
    info.channels = clip.channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!f) die(QStringLiteral("cannot write ") + path);
    for (long long done = 0; done < (long long)(seconds * clip.rate); done += clip.frames())
        sf_writef_float(f, clip.interleaved.data(), clip.frames());
    sf_close(f);
}

// A CAF track exactly as the recorder leaves it: the clip looped through a TrackWriter, buffers
// stamped back to back so that no silence is added.
QString writeTrack(const Clip& clip, int channels, double seconds, const QString& m4aPath) {
    TrackWriter writer(m4aPath, channels);
    const long long total = (long long)(seconds * clip.rate);
    const int chunk = clip.rate;  // one second per buffer
    std::vector<float> data(size_t(chunk) * size_t(clip.channels));
    long long at = 0;
    while (at < total) {
        const int n = int(std::min<long long>(chunk, total - at));
        for (int i = 0; i < n; ++i) {
            const long long src = (at + i) % clip.frames();
            for (int c = 0; c < clip.channels; ++c)
                data[size_t(i) * size_t(clip.channels) + size_t(c)] = clip.interleaved[size_t(src) * size_t(clip.channels) + size_t(c)];
        }
        writer.write(audio::AudioBuffer::fromInterleaved(data.data(), clip.rate, clip.channels, n), 1000.0 + double(at) / clip.rate);
        at += n;
    }
    writer.close();
    if (auto error = writer.lastError()) die(QStringLiteral("TrackWriter: ") + *error);
    return writer.cafPath();
}

// Reads a file through once so that both sides of a ratio start from a warm page cache.
void warm(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) die(QStringLiteral("cannot read ") + path);
    while (!f.read(1 << 20).isEmpty()) {
    }
}

double trackSeconds(const QString& path) {
    try {
        audio::MediaDecoder decoder(path);
        return double(decoder.lengthFrames()) / decoder.rate();
    } catch (const std::exception& e) {
        die(path + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}

QString fixturesDir(const QString& given) {
    if (!given.isEmpty()) return given;
    if (qEnvironmentVariableIsSet("ZELMOR_FIXTURES")) return qEnvironmentVariable("ZELMOR_FIXTURES");
    const QString dir = QStringLiteral(ZELMOR_BENCH_BUILD "/fixtures");
    if (!QFileInfo::exists(dir + QStringLiteral("/me.wav")) || !QFileInfo::exists(dir + QStringLiteral("/them.wav"))) {
        std::printf("generating the fixtures into %s\n", qPrintable(dir));
        std::fflush(stdout);
        const int rc = QProcess::execute(QStringLiteral(ZELMOR_BENCH_PYTHON),
                                         {QStringLiteral(ZELMOR_BENCH_SOURCE "/tests/fixtures/generate.py"), QStringLiteral("--out"),
                                          dir, QStringLiteral("--llama"), QStringLiteral(ZELMOR_BENCH_LLAMA "/share")});
        if (rc != 0) die(QStringLiteral("tests/fixtures/generate.py failed"));
    }
    return dir;
}

void benchRecord(const Clip& me, const Clip& them, double seconds, int runs, const QString& tmp) {
    const QString audioDir = tmp + QStringLiteral("/test-audio");
    const QString home = tmp + QStringLiteral("/home");
    QDir().mkpath(audioDir);
    // The fixtures last 12 s and the test source falls silent at their end: loop them past the
    // recording's length so that both tracks get audio all along.
    writeLoopedWav(me, seconds + 5, audioDir + QStringLiteral("/me.wav"));
    writeLoopedWav(them, seconds + 5, audioDir + QStringLiteral("/them.wav"));
    qputenv("ZELMOR_DEBUG", "1");
    qputenv("ZELMOR_TEST_AUDIO", QFile::encodeName(audioDir));
    qputenv("ZELMOR_HOME", QFile::encodeName(home));

    std::vector<double> fraction, recordCpu, recordWall, startCpu, stopCpu, stopWall, growth;
    // The growth is measured from the end of the first minute, or of the first half of a shorter
    // recording.
    const double settled = std::min(60.0, seconds / 2);
    for (int run = 0; run < runs; ++run) {
        Recorder recorder;
        const double c0 = cpuNow(), w0 = wallNow();
        const QString folder = recorder.startNow();
        const double c1 = cpuNow(), w1 = wallNow();
        const auto begun = std::chrono::steady_clock::now();
        std::this_thread::sleep_until(begun + std::chrono::duration<double>(settled));
        const double rss0 = residentMB();
        std::this_thread::sleep_until(begun + std::chrono::duration<double>(seconds));
        const double rss1 = residentMB();
        const double c2 = cpuNow(), w2 = wallNow();
        const auto warning = recorder.stopNow();
        const double c3 = cpuNow(), w3 = wallNow();
        const double rss2 = residentMB();
        if (warning) die(QStringLiteral("stop warned: ") + *warning);
        const double meLength = trackSeconds(folder + QStringLiteral("/me.m4a"));
        const double themLength = trackSeconds(folder + QStringLiteral("/them.m4a"));
        if (meLength < seconds - 1 || themLength < seconds - 1)
            die(QStringLiteral("tracks too short: me %1 s, them %2 s").arg(meLength).arg(themLength));
        QDir(folder).removeRecursively();

        startCpu.push_back(c1 - c0);
        recordCpu.push_back(c2 - c1);
        recordWall.push_back(w2 - w1);
        fraction.push_back((c2 - c1) / (w2 - w1));
        stopCpu.push_back(c3 - c2);
        stopWall.push_back(w3 - w2);
        const double hours = (seconds - settled) / 3600;
        growth.push_back((rss1 - rss0) / hours);
        std::printf("  run %d: recording %.3f s CPU over %.2f s wall (%.4f); start %.4f s CPU over %.4f s; "
                    "stop %.2f s CPU over %.2f s; tracks me %.2f s, them %.2f s\n",
                    run + 1, c2 - c1, w2 - w1, (c2 - c1) / (w2 - w1), c1 - c0, w1 - w0, c3 - c2, w3 - w2, meLength,
                    themLength);
        std::printf("  run %d: resident %.1f MB at %.0f s, %.1f MB at the stop, %.1f MB after it\n", run + 1, rss0,
                    settled, rss1, rss2);
        std::fflush(stdout);
    }
    std::printf("recording %.0f s from the test source: %.3f s CPU over %.2f s wall, %.4f of one core "
                "(median of %d; target <= 0.1); excluded: start %.3f s CPU, stop %.2f s CPU\n",
                seconds, median(recordCpu), median(recordWall), median(fraction), runs, median(startCpu), median(stopCpu));
    std::printf("stop after %.0f s of recording: %.2f s wall (median of %d; target <= 10 s after 3600 s)\n", seconds,
                median(stopWall), runs);
    std::printf("memory while recording %.0f s, from %.0f s to the stop: resident %+.1f MB per hour (median of %d; "
                "target <= 3 MB per hour)\n",
                seconds, settled, median(growth), runs);
    std::printf("recording %.0f s from the test source, start to stop inclusive: %.4f of one core\n", seconds,
                (median(startCpu) + median(recordCpu) + median(stopCpu)) /
                    (median(recordWall) + median(stopWall)));
}

void benchCompress(const Clip& me, const Clip& them, double minutes, int runs, const QString& tmp) {
    const QString dir = tmp + QStringLiteral("/compress");
    QDir().mkpath(dir);
    const QString ffmpeg = QStringLiteral("ffmpeg");
    const double seconds = minutes * 60;
    std::printf("writing %g min of both tracks through TrackWriter...\n", minutes);
    std::fflush(stdout);
    // As the recorder makes them: the microphone mono, the system audio stereo.
    struct Track {
        QString name;
        QString caf;
        int channels;
    };
    const Track tracks[] = {{QStringLiteral("me"), writeTrack(me, 1, seconds, dir + QStringLiteral("/me.m4a")), 1},
                            {QStringLiteral("them"), writeTrack(them, 2, seconds, dir + QStringLiteral("/them.m4a")), 2}};

    auto ours = [&](const Track& t) {
        const QString out = dir + QStringLiteral("/ours-") + t.name + QStringLiteral(".m4a");
        QFile::remove(out);
        const double w0 = wallNow();
        const long long frames = CallFinisher::encodeAAC(t.caf, out);
        const double w = wallNow() - w0;
        if (frames != (long long)(seconds * TrackWriter::sampleRate)) die(QStringLiteral("encodeAAC read a short file"));
        return w;
    };
    // encodeAAC's bit rate: 64 kbit/s per channel.
    auto theirs = [&](const Track& t) {
        const QString out = dir + QStringLiteral("/ffmpeg-") + t.name + QStringLiteral(".m4a");
        const QStringList args = {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                  QStringLiteral("-i"), t.caf, QStringLiteral("-c:a"), QStringLiteral("aac"),
                                  QStringLiteral("-b:a"), QString::number(64000 * t.channels), QStringLiteral("-ac"),
                                  QString::number(t.channels), out};
        const double w0 = wallNow();
        const int rc = QProcess::execute(ffmpeg, args);
        const double w = wallNow() - w0;
        if (rc != 0) die(QStringLiteral("ffmpeg failed"));
        return w;
    };

    for (const Track& t : tracks) warm(t.caf);
    std::vector<double> oursTotal, theirsTotal, ratio;
    for (int run = 0; run < runs; ++run) {
        double a = 0, b = 0;
        // Alternate which side goes first, so that neither always runs on a cooler machine.
        for (const Track& t : tracks) {
            if (run % 2 == 0) {
                a += ours(t);
                b += theirs(t);
            } else {
                b += theirs(t);
                a += ours(t);
            }
        }
        oursTotal.push_back(a);
        theirsTotal.push_back(b);
        ratio.push_back(a / b);
        std::printf("  run %d: encodeAAC %.2f s, ffmpeg %.2f s, ratio %.3f\n", run + 1, a, b, a / b);
        std::fflush(stdout);
    }
    for (const Track& t : tracks) {
        const double a = trackSeconds(dir + QStringLiteral("/ours-") + t.name + QStringLiteral(".m4a"));
        const double b = trackSeconds(dir + QStringLiteral("/ffmpeg-") + t.name + QStringLiteral(".m4a"));
        std::printf("  %s (%d ch, %d kbit/s): encodeAAC %.0f bytes / %.2f s, ffmpeg %.0f bytes / %.2f s\n",
                    qPrintable(t.name), t.channels, 64 * t.channels,
                    double(QFileInfo(dir + QStringLiteral("/ours-") + t.name + QStringLiteral(".m4a")).size()), a,
                    double(QFileInfo(dir + QStringLiteral("/ffmpeg-") + t.name + QStringLiteral(".m4a")).size()), b);
    }
    std::printf("compressing %g min of both tracks: encodeAAC %.2f s; ffmpeg -c:a aac %.2f s; ratio %.3f "
                "(median of %d; target <= 1.2)\n",
                minutes, median(oursTotal), median(theirsTotal), median(ratio), runs);
}

// A parec on `device` (`latencyMs` 0: the server's default buffer), started at once; its first
// bytes are timed on a thread of their own, so that several run side by side with a start.
class FirstBytes {
public:
    FirstBytes(const QString& device, int latencyMs) {
        QStringList args = {QStringLiteral("parec"), QStringLiteral("--raw"), QStringLiteral("--device=") + device};
        if (latencyMs > 0) args << QStringLiteral("--latency-msec=%1").arg(latencyMs);
        std::vector<QByteArray> bytes;
        for (const QString& a : args) bytes.push_back(a.toLocal8Bit());
        std::vector<char*> argv;
        for (QByteArray& b : bytes) argv.push_back(b.data());
        argv.push_back(nullptr);
        int out[2];
        if (::pipe(out) != 0) die(QStringLiteral("no pipe"));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        startedAt_ = wallNow();
        if (posix_spawnp(&pid_, "parec", &actions, nullptr, argv.data(), environ) != 0) die(QStringLiteral("parec did not start"));
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        fd_ = out[0];
        reader_ = std::thread([this] {
            pollfd p{fd_, POLLIN, 0};
            char c;
            if (::poll(&p, 1, 10000) == 1 && ::read(fd_, &c, 1) == 1) at_ = wallNow();
        });
    }
    ~FirstBytes() {
        if (reader_.joinable()) reader_.join();
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(fd_);
    }
    FirstBytes(const FirstBytes&) = delete;
    FirstBytes& operator=(const FirstBytes&) = delete;

    // Host time of the first bytes, once they came.
    double at() {
        if (reader_.joinable()) reader_.join();
        if (at_ < 0) die(QStringLiteral("parec gave nothing"));
        return at_;
    }
    double startedAt() const { return startedAt_; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    double startedAt_ = 0;
    double at_ = -1;
    std::thread reader_;
};

// Players with the server's default buffer run both devices in long blocks, and a new stream on
// either gets its first sound when the block under way ends: the device's block phase sets the
// latency of any recorder. Each run starts the recorder and two parecs per device at the same
// moment, a little later in the block each time, and gives the pairs side by side: the recorder's
// first sound against parec's first bytes with the recorder's own 20 ms fragments, and with the
// server's default buffer.
void benchLatency(const Clip& me, const Clip& them, int runs, const QString& tmp) {
    const QString audio = tmp + QStringLiteral("/latency");
    QDir().mkpath(audio);
    writeLoopedWav(me, 600, audio + QStringLiteral("/me.wav"));
    writeLoopedWav(them, 600, audio + QStringLiteral("/them.wav"));
    qunsetenv("ZELMOR_DEBUG");
    qunsetenv("ZELMOR_TEST_AUDIO");
    qputenv("ZELMOR_HOME", QFile::encodeName(tmp + QStringLiteral("/latency-home")));
    QProcess mePlayer, themPlayer;
    mePlayer.start(QStringLiteral("paplay"), {QStringLiteral("--device=zelmor_mic"), audio + QStringLiteral("/me.wav")});
    themPlayer.start(QStringLiteral("paplay"), {audio + QStringLiteral("/them.wav")});
    if (!mePlayer.waitForStarted() || !themPlayer.waitForStarted()) die(QStringLiteral("paplay did not start"));
    std::this_thread::sleep_for(std::chrono::seconds(3));

    const QString devices[2] = {QStringLiteral("@DEFAULT_SOURCE@"), QStringLiteral("@DEFAULT_MONITOR@")};
    const char* names[2] = {"me (default source)", "them (default sink's monitor)"};
    std::vector<double> confirmed, ours[2], parec20[2], parecDefault[2], apart[2];
    for (int run = 0; run < runs; ++run) {
        // Another phase of the devices' blocks (of up to 2 s) for each run.
        std::this_thread::sleep_for(std::chrono::duration<double>(0.5 + 0.37 * run));
        std::unique_ptr<FirstBytes> fast[2], slow[2];
        for (int t = 0; t < 2; ++t) {
            fast[t] = std::make_unique<FirstBytes>(devices[t], 20);
            slow[t] = std::make_unique<FirstBytes>(devices[t], 0);
        }
        Recorder r;
        const double w0 = wallNow();
        const QString folder = r.startNow();
        confirmed.push_back(wallNow() - w0);
        // The offsets are there once both tracks have their first sound.
        nlohmann::json meta;
        for (const double until = wallNow() + 10;; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
            r.writeMeta(QStringLiteral("recording.json"));
            QFile f(folder + QStringLiteral("/recording.json"));
            meta = nlohmann::json::parse(f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string(), nullptr, false);
            if (meta.is_object() && meta.contains("me_offset_sec") && meta.contains("them_offset_sec")) break;
            if (wallNow() > until) die(QStringLiteral("a track had no sound 10 s after the start"));
        }
        r.stopNow();
        QDir(folder).removeRecursively();
        std::printf("  run %d: start confirmed after %.3f s\n", run + 1, confirmed.back());
        for (int t = 0; t < 2; ++t) {
            // The offset counts from the end of the start's preparation, a few milliseconds after w0.
            const double first = meta[t == 0 ? "me_offset_sec" : "them_offset_sec"].get<double>();
            ours[t].push_back(first);
            parec20[t].push_back(fast[t]->at() - fast[t]->startedAt());
            parecDefault[t].push_back(slow[t]->at() - slow[t]->startedAt());
            apart[t].push_back((w0 + first) - fast[t]->at());
            std::printf("         %s: recorder %.3f s, parec %.3f s (server's buffer %.3f s); first sound %+.3f s after parec's\n",
                        names[t], ours[t].back(), parec20[t].back(), parecDefault[t].back(), apart[t].back());
        }
        std::fflush(stdout);
    }
    mePlayer.kill();
    themPlayer.kill();
    mePlayer.waitForFinished();
    themPlayer.waitForFinished();
    for (int t = 0; t < 2; ++t) {
        std::vector<double> all = ours[t];
        all.insert(all.end(), parec20[t].begin(), parec20[t].end());
        const auto [low, high] = std::minmax_element(all.begin(), all.end());
        const double worst = *std::max_element(apart[t].begin(), apart[t].end(),
                                                [](double a, double b) { return std::fabs(a) < std::fabs(b); });
        std::printf("start latency of %s over %d phases: recorder and parec from %.3f to %.3f s as the device's blocks fall "
                    "(medians: recorder %.3f s, parec %.3f s, parec with the server's buffer %.3f s); the recorder's first "
                    "sound arrives with parec's, %+.3f s apart at worst\n",
                    names[t], runs, *low, *high, median(ours[t]), median(parec20[t]), median(parecDefault[t]), worst);
    }
    std::printf("start confirmed after %.3f s (median of %d), before either track's first sound\n", median(confirmed), runs);
}

// Runs the event loop (the recognizer's tasks resume on this thread) for `seconds`.
void spin(double seconds) {
    QElapsedTimer t;
    t.start();
    while (double(t.elapsed()) < seconds * 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The engine of the live recognizer on the networks in `models` (segmentation-15.onnx or
// segmentation.onnx, embedding.onnx), copied into a cache of its own with a manifest of their
// hashes; none without a folder.
DiarizationEngineFactory benchEngines(const QString& models, const QString& tmp) {
    if (models.isEmpty()) return {};
    const QString cache = tmp + QStringLiteral("/diarization");
    QDir().mkpath(cache);
    std::vector<diarization::ModelEntry> manifest;
    const std::pair<const char*, QStringList> files[] = {
        {diarization::models::segmentation, {QStringLiteral("segmentation.onnx"), QStringLiteral("segmentation-15.onnx")}},
        {diarization::models::embedding, {QStringLiteral("embedding.onnx")}}};
    for (const auto& [name, candidates] : files) {
        QString from;
        for (const QString& c : candidates)
            if (QFileInfo::exists(models + QLatin1Char('/') + c)) from = models + QLatin1Char('/') + c;
        QFile f(from);
        if (from.isEmpty() || !f.open(QIODevice::ReadOnly)) die(QStringLiteral("no %1 in %2").arg(QLatin1String(name), models));
        const QByteArray bytes = f.readAll();
        QFile out(cache + QLatin1Char('/') + QLatin1String(name));
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) die(QStringLiteral("cannot copy ") + from);
        Sha256 hash;
        hash.addData(bytes);
        manifest.push_back({QLatin1String(name), {{QStringLiteral("http://127.0.0.1:9/"), bytes.size(), hash.hexResult()}}, false});
    }
    return [cache, manifest](const DiarizationConfig& config) -> std::unique_ptr<DiarizationEngine> {
        return std::make_unique<diarization::OnDeviceDiarizationEngine>(config, cache, manifest);
    };
}

// Resident memory of calls one after another. From the test source, or (`devices`) from the
// sound server's devices of the test desktop, which players feed, as the program records them.
void benchMemory(const Clip& me, const Clip& them, double seconds, int runs, const QString& models, bool devices,
                 const QString& tmp) {
    const QString audioDir = tmp + QStringLiteral("/memory-audio");
    QDir().mkpath(audioDir);
    const double played = devices ? seconds * runs + 10 * runs + 30 : seconds + 5;
    writeLoopedWav(me, played, audioDir + QStringLiteral("/me.wav"));
    writeLoopedWav(them, played, audioDir + QStringLiteral("/them.wav"));
    QProcess mePlayer, themPlayer;
    if (devices) {
        qunsetenv("ZELMOR_DEBUG");
        qunsetenv("ZELMOR_TEST_AUDIO");
        mePlayer.start(QStringLiteral("paplay"), {QStringLiteral("--device=zelmor_mic"), audioDir + QStringLiteral("/me.wav")});
        themPlayer.start(QStringLiteral("paplay"), {audioDir + QStringLiteral("/them.wav")});
        if (!mePlayer.waitForStarted() || !themPlayer.waitForStarted()) die(QStringLiteral("paplay did not start"));
    } else {
        qputenv("ZELMOR_DEBUG", "1");
        qputenv("ZELMOR_TEST_AUDIO", QFile::encodeName(audioDir));
    }
    qputenv("ZELMOR_HOME", QFile::encodeName(tmp + QStringLiteral("/memory-home")));
    const DiarizationEngineFactory engines = benchEngines(models, tmp);
    if (!engines) std::printf("  no --models: the live recognizer is left out\n");
    const double during = std::min(60.0, seconds / 2);

    Recorder recorder;  // one for the life of the program, as the application model has
    spin(1);
    const double idle = residentMB();
    std::vector<double> at[5];
    for (int run = 0; run < runs; ++run) {
        std::shared_ptr<LiveSpeakers> live;
        if (engines) {
            LiveSpeakers::Callbacks callbacks;
            callbacks.onError = [](QString message) { std::fprintf(stderr, "  live: %s\n", qPrintable(message)); };
            live = LiveSpeakers::create({}, {}, engines, std::move(callbacks));
        }
        const std::weak_ptr<LiveSpeakers> weak = live;
        Recorder::SystemAudio onAudio = [weak](const audio::AudioBuffer& b) {
            if (const auto l = weak.lock()) l->queue().sync([&] { l->feed(b); });
        };
        Recorder::SystemGap onGap = [weak](double gap) {
            if (const auto l = weak.lock()) l->queue().sync([&] { l->pad(gap); });
        };
        const double before = residentMB();
        const QString folder = recorder.startNow(onAudio, onGap);
        spin(during);
        const double minute = residentMB();
        spin(seconds - during);
        const double end = residentMB();
        if (const auto warning = recorder.stopNow()) die(QStringLiteral("stop warned: ") + *warning);
        const double stopped = residentMB();
        if (live) {
            QCoro::waitFor(live->finish());
            live.reset();
        }
        spin(1);
        const double after = residentMB();
        QDir(folder).removeRecursively();
        const double figures[] = {before, minute, end, stopped, after};
        for (int i = 0; i < 5; ++i) at[i].push_back(figures[i]);
        std::printf("  call %d: resident %.1f MB before, %.1f MB at %.0f s, %.1f MB at %.0f s, %.1f MB after the stop, "
                    "%.1f MB once the call is finished (%+.1f MB against idle)\n",
                    run + 1, before, minute, during, end, seconds, stopped, after, after - idle);
        std::fflush(stdout);
    }
    if (devices) {
        mePlayer.kill();
        themPlayer.kill();
        mePlayer.waitForFinished();
        themPlayer.waitForFinished();
    }
    const char* source = devices ? "from the sound server's devices" : "from the test source";
    std::printf("memory of a %.0f s call %s%s: %.1f MB idle; medians of %d calls: %.1f MB before, %.1f MB at %.0f s, "
                "%.1f MB at its end, %.1f MB after the stop, %.1f MB once it is finished (%+.1f MB against idle)\n",
                seconds, source, engines ? " with the live recognizer" : "", idle, runs, median(at[0]), median(at[1]),
                during, median(at[2]), median(at[3]), median(at[4]), median(at[4]) - idle);
    QStringList afters;
    for (const double a : at[4]) afters << QString::asprintf("%+.1f", a - idle);
    std::printf("once each call is finished, against idle (MB): %s\n", qPrintable(afters.join(QLatin1Char(' '))));
    if (runs >= 2) {
        const auto [low, high] = std::minmax_element(at[4].begin() + 1, at[4].end());
        const double worst = std::max(std::fabs(*low - at[4][0]), std::fabs(*high - at[4][0]));
        std::printf("from the second call on: %.1f to %.1f MB (%.1f MB apart), at most %.1f MB from the first call's %.1f MB "
                    "(target: flat, within 10 MB of the first)\n",
                    *low, *high, *high - *low, worst, at[4][0]);
    }
}

void benchPool(const Clip& me, const Clip& them, int runs, int threads, const QString& tmp) {
    const QString audioDir = tmp + QStringLiteral("/pool-audio");
    QDir().mkpath(audioDir);
    writeLoopedWav(me, 30, audioDir + QStringLiteral("/me.wav"));
    writeLoopedWav(them, 30, audioDir + QStringLiteral("/them.wav"));
    qputenv("ZELMOR_DEBUG", "1");
    qputenv("ZELMOR_TEST_AUDIO", QFile::encodeName(audioDir));
    qputenv("ZELMOR_HOME", QFile::encodeName(tmp + QStringLiteral("/pool-home")));
    QThreadPool* pool = QThreadPool::globalInstance();
    if (threads > 0) pool->setMaxThreadCount(threads);

    std::atomic<bool> busy{false};
    std::function<void()> job = [&] {
        const double until = wallNow() + 0.5;
        volatile double x = 0;
        while (wallNow() < until) x = x + 1;
        if (busy) pool->start(job);
    };
    auto startOnce = [&] {
        Recorder recorder;
        const double w0 = wallNow();
        const QString folder = QCoro::waitFor(recorder.start());
        // The test source writes at once; the first frames are written once both CAF files hold audio.
        while (QFileInfo(folder + QStringLiteral("/me.caf")).size() <= 4096 ||
               QFileInfo(folder + QStringLiteral("/them.caf")).size() <= 4096)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const double w = wallNow() - w0;
        recorder.stopNow();
        QDir(folder).removeRecursively();
        return w;
    };
    std::vector<double> idle, loaded;
    for (int run = 0; run < runs; ++run) {
        idle.push_back(startOnce());
        busy = true;
        for (int i = 0; i < 2 * pool->maxThreadCount(); ++i) pool->start(job);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        loaded.push_back(startOnce());
        busy = false;
        pool->waitForDone();
        std::printf("  run %d: start to the first frames %.3f s with the pool idle, %.3f s with it busy\n", run + 1,
                    idle.back(), loaded.back());
        std::fflush(stdout);
    }
    std::printf("start to the first frames of both tracks, pool of %d threads: idle %.3f s, busy %.3f s (medians of %d)\n",
                pool->maxThreadCount(), median(idle), median(loaded), runs);
}

}  // namespace

int main(int argc, char** argv) {
    // As the program does first thing.
    boundAllocatorArenas();
    QCoreApplication app(argc, argv);
    QString mode = QStringLiteral("all");
    QString fixtures, models;
    double seconds = 60, minutes = 5;
    int runs = 3, threads = 0;
    bool runsGiven = false;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("record") || a == QLatin1String("compress") || a == QLatin1String("latency") || a == QLatin1String("pool") ||
            a == QLatin1String("memory") || a == QLatin1String("calls") || a == QLatin1String("all")) {
            mode = a;
        } else if (a == QLatin1String("--runs") && hasValue) {
            runs = std::max(1, args[++i].toInt());
            runsGiven = true;
        } else if (a == QLatin1String("--seconds") && hasValue) {
            seconds = args[++i].toDouble();
        } else if (a == QLatin1String("--minutes") && hasValue) {
            minutes = args[++i].toDouble();
        } else if (a == QLatin1String("--threads") && hasValue) {
            threads = args[++i].toInt();
        } else if (a == QLatin1String("--models") && hasValue) {
            models = args[++i];
        } else if (a == QLatin1String("--fixtures") && hasValue) {
            fixtures = args[++i];
        } else {
            std::fprintf(stderr,
                         "usage: %s [record|compress|latency|pool|memory|calls|all] [--runs N] [--threads N (pool)] [--seconds S (recording, 60)] "
                         "[--minutes M (compression input, 5; 60 for the full hour)] [--models DIR (memory, calls)] [--fixtures DIR]\n"
                         "record, latency, memory and calls need the test environment: scripts/test-env.sh %s record\n",
                         argv[0], argv[0]);
            return 2;
        }
    }
    if (seconds < 2 || minutes <= 0) die(QStringLiteral("--seconds must be at least 2 and --minutes positive"));

    const QString dir = fixturesDir(fixtures);
    const Clip me = readClip(dir + QStringLiteral("/me.wav"));
    const Clip them = readClip(dir + QStringLiteral("/them.wav"));
    if (me.rate != TrackWriter::sampleRate || them.rate != TrackWriter::sampleRate || me.channels != 1 || them.channels != 2)
        die(QStringLiteral("expected me.wav 48 kHz mono and them.wav 48 kHz stereo"));

    QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/zelmor-recording-bench.XXXXXX"));
    if (!tmp.isValid()) die(QStringLiteral("no temporary folder"));
    std::printf("machine: %d cores\n", int(std::thread::hardware_concurrency()));
    if (mode == QLatin1String("pool")) {
        benchPool(me, them, runs, threads, tmp.path());
        return 0;
    }
    if (mode == QLatin1String("memory") || mode == QLatin1String("calls")) {
        const bool calls = mode == QLatin1String("calls");
        benchMemory(me, them, seconds, calls && !runsGiven ? 10 : runs, models, calls, tmp.path());
        return 0;
    }
    if (mode == QLatin1String("latency")) {
        benchLatency(me, them, runs, tmp.path());
        return 0;
    }
    if (mode != QLatin1String("compress")) benchRecord(me, them, seconds, runs, tmp.path());
    if (mode != QLatin1String("record")) benchCompress(me, them, minutes, runs, tmp.path());
    return 0;
}
