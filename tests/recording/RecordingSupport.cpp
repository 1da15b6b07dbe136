#include "RecordingSupport.h"

#include "Recorder.h"
#include "TrackWriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <cmath>
#include <sndfile.h>

namespace zelmor::test {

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
    out.samples.resize(size_t(info.frames) * size_t(info.channels));
    const sf_count_t got = sf_readf_float(f, out.samples.data(), info.frames);
    out.samples.resize(size_t(got > 0 ? got : 0) * size_t(info.channels));
    sf_close(f);
    return out;
}

void makeTrack(const QString& folder, const QString& name, int channels, double seconds, double freq) {
    const QString url = folder + QLatin1Char('/') + name + QStringLiteral(".m4a");
    {
        TrackWriter w(url, channels);
        const int frames = int(seconds * 48000);
        w.write(toneBuffer(48000, channels, frames, freq), 1.0);
        w.close();
    }
    Recorder::compress(url);
}

nlohmann::json readJson(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return nullptr;
    return nlohmann::json::parse(f.readAll().toStdString(), nullptr, false);
}

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

}  // namespace zelmor::test
