/*
 * Helpers for the recording tests: they ask and steer a PulseAudio server, make and read sound
 * files, damage stored tracks, and make disk writes fail on demand. FileSizeLimit and SmallDisk
 * change state outside themselves, a process limit or a mount, and undo it in their destructors,
 * so a test keeps the object alive for exactly as long as the fault should last. PrivateSetting
 * likewise redirects the process through environment guards.
 */
#include "RecordingSupport.h"

#include "CallFinisher.h"
#include "ErrorText.h"
#include "TestSupport.h"
#include "TrackWriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <cmath>
#include <pulse/pulseaudio.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/mount.h>
#include <unistd.h>

namespace zelmor::test {

// The short pactl lists are tab-separated with the index first. Source outputs name their source
// by index, not by name, so the first list turns the name into an index and the second is filtered
// by it. A source that isn't listed gives an empty result.
QList<int> sourceOutputsOn(const QString& source) {
    QProcess p;
    p.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")});
    p.waitForFinished();
    QString sourceIndex;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n')))
        if (line.section(QLatin1Char('\t'), 1, 1) == source) sourceIndex = line.section(QLatin1Char('\t'), 0, 0);
    p.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")});
    p.waitForFinished();
    QList<int> outputs;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n')))
        if (!line.isEmpty() && line.section(QLatin1Char('\t'), 1, 1) == sourceIndex)
            outputs << line.section(QLatin1Char('\t'), 0, 0).toInt();
    return outputs;
}

bool killSourceOutput(int index) {
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "zelmor-test");
    bool killed = false;
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0) {
        // The client loop has no thread of its own and is turned by hand here. A refused
        // connection also ends this wait; the kill request then yields no operation and the result
        // stays false.
        while (pa_context_get_state(context) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
            pa_mainloop_iterate(loop, 1, nullptr);
        if (pa_operation* op = pa_context_kill_source_output(
                context, uint32_t(index), [](pa_context*, int ok, void* done) { *static_cast<bool*>(done) = ok; }, &killed)) {
            while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_mainloop_iterate(loop, 1, nullptr);
            pa_operation_unref(op);
        }
        pa_context_disconnect(context);
    }
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return killed;
}

// Every channel gets the same wave, and each buffer starts at phase 0. Consecutive buffers join
// smoothly only when they hold whole cycles: 6000 frames of 440 Hz at 48 kHz are exactly 55.
audio::AudioBuffer toneBuffer(int rate, int channels, int frames, double freq, float amplitude) {
    audio::AudioBuffer b(rate, channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i) b.channel(c)[i] = amplitude * float(std::sin(2 * M_PI * freq * i / rate));
    return b;
}

CafContent readSoundFile(const QString& path) {
    CafContent out;
    SF_INFO info{};
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!f) return out;
    out.opened = true;
    out.rate = info.samplerate;
    out.channels = info.channels;
    // Sized by the header's frame count first, then cut to the frames actually read, so a file
    // that ends early leaves no false silence at its end.
    out.samples.resize(size_t(info.frames) * size_t(info.channels));
    const sf_count_t got = sf_readf_float(f, out.samples.data(), info.frames);
    out.samples.resize(size_t(got > 0 ? got : 0) * size_t(info.channels));
    sf_close(f);
    return out;
}

void makeTrack(const QString& folder, const QString& name, int channels, double seconds, double freq) {
    const QString url = folder + QLatin1Char('/') + name + QStringLiteral(".m4a");
    {
        // The inner scope ends the writer's life before compress() takes up the file it wrote.
        TrackWriter w(url, channels);
        const int frames = int(seconds * 48000);
        w.write(toneBuffer(48000, channels, frames, freq), 1.0);
        w.close();
    }
    CallFinisher::compress(url);
}

namespace {
QByteArray damaged(QByteArray bytes, std::mt19937& random) {
    // Gives 0 to n - 1, and 0 when n is 0, which avoids a division by zero.
    auto below = [&](qsizetype n) { return qsizetype(random() % quint32(std::max<qsizetype>(n, 1))); };
    switch (random() % 3) {
    case 0:
        for (int i = 0, n = 1 + int(random() % 16); i < n; ++i) bytes[below(bytes.size())] = char(random());
        break;
    case 1: {
        // The block is 1 to 256 bytes but stops at the end of the data: from byte 900 of 1000, at
        // most 100 are overwritten.
        const qsizetype at = below(bytes.size()), n = std::min<qsizetype>(1 + below(256), bytes.size() - at);
        for (qsizetype i = 0; i < n; ++i) bytes[at + i] = char(random());
        break;
    }
    default:
        bytes.truncate(below(bytes.size()));
    }
    return bytes;
}
}  // namespace

void copyDamaged(const QString& from, const QString& to, std::mt19937& random) {
    for (const char* name : {"/me.m4a", "/them.m4a"})
        writeFile(to + QLatin1String(name), damaged(readFile(from + QLatin1String(name)), random));
}

nlohmann::json readJson(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return nullptr;
    // With exceptions off, invalid JSON gives a discarded value, while a file that can't be opened
    // gives null.
    return nlohmann::json::parse(f.readAll().toStdString(), nullptr, false);
}

FileSizeLimit::FileSizeLimit(long long bytes) {
    // Past the limit the kernel also sends SIGXFSZ, which would end the test.
    signal_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &before_);
    rlimit limit = before_;
    // Only the soft limit moves. The hard one stays, so the destructor may raise the soft limit
    // again without privileges.
    limit.rlim_cur = rlim_t(bytes);
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    // Restored after the limit is lifted; in the other order a write in between could still raise
    // the signal with its old handling.
    std::signal(SIGXFSZ, signal_);
}

SmallDisk::SmallDisk(const QString& at, long long bytes) : at_(QFile::encodeName(at)) {
    const QByteArray options = "size=" + QByteArray::number(bytes);
    mounted_ = ::geteuid() == 0 && ::mount("tmpfs", at_.constData(), "tmpfs", 0, options.constData()) == 0;
}

SmallDisk::~SmallDisk() {
    // A lazy unmount succeeds even while a file on it is still open.
    if (mounted_) ::umount2(at_.constData(), MNT_DETACH);
}

void SmallDisk::fill() {
    const int fd = ::open(QByteArray(at_ + "/filler").constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // Down to single bytes, so that no page is left with room in it.
    for (size_t size = 1 << 16; size > 0; size /= 2) {
        const std::vector<char> block(size, 'x');
        // A short or failed write ends this size and the next half is tried: 65536, 32768 and so
        // on down to 1.
        while (::write(fd, block.data(), size) == ssize_t(size)) {
        }
    }
    ::close(fd);
}

// fill() has closed its descriptor, so unlinking frees the space at once. Without a filler the
// call changes nothing, so a repeated release is harmless.
void SmallDisk::release() { ::unlink(QByteArray(at_ + "/filler").constData()); }

PrivateSetting::PrivateSetting() {
    auto started = std::make_unique<PrivateSoundServer>();
    if (!started->start()) return;
    // Set only after a successful start, so a failure leaves both the server pointer and
    // PULSE_SERVER untouched.
    server = std::move(started);
    via.emplace("PULSE_SERVER", server->address());
}

QString systemText(int error) { return systemErrorText(error); }

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // timeout of 0.
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents() returns early when nothing is pending; the sleep keeps the wait from
        // spinning.
        QThread::msleep(10);
    }
    return true;
}

}  // namespace zelmor::test
