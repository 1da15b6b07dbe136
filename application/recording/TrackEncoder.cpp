#include "TrackEncoder.h"

#include "AacWriter.h"
#include "AudioError.h"
#include "RegularFile.h"
#include "SoundErrorText.h"
#include "ZelmorError.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <chrono>
#include <sndfile.h>
#include <vector>

namespace zelmor {

namespace {

constexpr auto followEvery = std::chrono::seconds(1);

struct SoundFile {
    SNDFILE* file = nullptr;
    SF_INFO info{};
    QString error;  // why it did not open, where it is no regular file
    int openError = 0;  // errno of a failed open
    // libsndfile's open waits on a FIFO: it gets regular files only (a missing one it reports
    // itself).
    explicit SoundFile(const QString& path) {
        if (QFileInfo::exists(path) && !isRegularFile(path)) {
            error = QStringLiteral("это не обычный файл");
            return;
        }
        errno = 0;
        file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
        if (!file) openError = errno;
    }
    ~SoundFile() {
        if (file) sf_close(file);
    }
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;
};

QString nameOf(const QString& path) { return QFileInfo(path).fileName(); }

ZelmorError notWritten(const QString& target, const audio::AudioError& e) {
    return ZelmorError(nameOf(target) + QStringLiteral(" не записался: ") + QString::fromUtf8(e.what()));
}

std::unique_ptr<audio::AacWriter> createAac(const QString& target, int rate, int channels, const QString& draft = {}) {
    try {
        // About the bit rate of a high-quality AAC step: 64 kbit/s per channel.
        return std::make_unique<audio::AacWriter>(target, rate, channels, 64000L * channels, draft);
    } catch (const audio::AudioError& e) {
        throw notWritten(target, e);
    }
}

// Encodes the file from its read position to its end in chunks of 65536 frames; returns the
// frames read.
long long encodeRest(SoundFile& in, const QString& cafPath, audio::AacWriter& out, const QString& target) {
    const sf_count_t chunk = 65536;
    std::vector<float> buffer(size_t(chunk) * size_t(in.info.channels));
    long long total = 0;
    for (;;) {
        errno = 0;
        const sf_count_t got = sf_readf_float(in.file, buffer.data(), chunk);
        if (got < 0 || sf_error(in.file) != SF_ERR_NO_ERROR)
            throw ZelmorError(nameOf(cafPath) + QStringLiteral(": ") + soundFileErrorText(in.file, errno));
        if (got == 0) break;
        try {
            out.write(buffer.data(), size_t(got));
        } catch (const audio::AudioError& e) {
            throw notWritten(target, e);
        }
        total += got;
    }
    return total;
}

void finishAac(audio::AacWriter& out, const QString& target) {
    try {
        out.finish();
    } catch (const audio::AudioError& e) {
        throw notWritten(target, e);
    }
}

}  // namespace

TrackEncoder::TrackEncoder(QString cafPath, QString partPath)
    : caf_(std::move(cafPath)), part_(std::move(partPath)), worker_([this] { run(); }) {}

TrackEncoder::~TrackEncoder() {
    stopWorker();
    discard();
}

QString TrackEncoder::draftOf(const QString& partPath) {
    const QFileInfo info(partPath);
    return info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".aac");
}

void TrackEncoder::discard() {
    if (!out_) return;
    out_.reset();
    QFile::remove(draftOf(part_));
}

void TrackEncoder::stopWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void TrackEncoder::run() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, followEvery, [this] { return stopping_; })) {
        lock.unlock();
        try {
            follow();
        } catch (const std::exception&) {
            // The stop compresses the CAF from its start instead.
            failed_ = true;
            discard();
            return;
        }
        lock.lock();
    }
}

void TrackEncoder::follow() {
    if (!QFileInfo::exists(caf_)) return;
    SoundFile in(caf_);
    // The writer may be in the middle of its header: the next look finds it whole.
    if (!in.file || in.info.channels <= 0 || in.info.samplerate <= 0) return;
    if (!out_) {
        QFile::remove(part_);
        // Through a draft: the M4A is made at the end, so that hours of recording do not pile up
        // an index in memory.
        out_ = createAac(part_, in.info.samplerate, in.info.channels, draftOf(part_));
        rate_ = in.info.samplerate;
        channels_ = in.info.channels;
    } else if (in.info.channels != channels_ || in.info.samplerate != rate_ || in.info.frames < done_) {
        throw ZelmorError(nameOf(caf_) + QStringLiteral(": файл дорожки сменился"));
    }
    if (in.info.frames == done_) return;
    errno = 0;
    if (sf_seek(in.file, done_, SEEK_SET) != done_)
        throw ZelmorError(nameOf(caf_) + QStringLiteral(": ") + soundFileErrorText(in.file, errno));
    done_ += encodeRest(in, caf_, *out_, part_);
}

std::optional<long long> TrackEncoder::finish() {
    stopWorker();
    if (failed_) return std::nullopt;
    try {
        follow();
        if (!out_) return std::nullopt;
        // Whatever the CAF holds now must be in the part file, or it is no copy of the track.
        SoundFile in(caf_);
        if (!in.file || in.info.frames != done_) {
            discard();
            return std::nullopt;
        }
        finishAac(*out_, part_);
        out_.reset();
    } catch (const std::exception&) {
        discard();
        return std::nullopt;
    }
    return done_;
}

long long TrackEncoder::encodeFile(const QString& cafPath, const QString& target) {
    SoundFile in(cafPath);
    if (!in.file)
        throw ZelmorError(QStringLiteral("Не удалось открыть ") + nameOf(cafPath) + QStringLiteral(": ") +
                          (in.error.isEmpty() ? soundFileErrorText(nullptr, in.openError) : in.error));
    if (in.info.channels <= 0 || in.info.samplerate <= 0)
        throw ZelmorError(nameOf(cafPath) + QStringLiteral(": неизвестный формат звука"));
    auto out = createAac(target, in.info.samplerate, in.info.channels);
    const long long total = encodeRest(in, cafPath, *out, target);
    finishAac(*out, target);
    return total;
}

std::optional<long long> TrackEncoder::framesOf(const QString& cafPath) {
    SoundFile in(cafPath);
    if (!in.file) return std::nullopt;
    return (long long)in.info.frames;
}

}  // namespace zelmor
