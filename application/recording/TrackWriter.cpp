#include "TrackWriter.h"

#include "HostClock.h"
#include "RecordingLog.h"
#include "Resampler.h"
#include "SoundErrorText.h"
#include "ZelmorError.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sndfile.h>

namespace zelmor {

using audio::AudioBuffer;

namespace {
const QString unknownFormat = QStringLiteral("Неизвестный формат звука");

// The reason of a failed call on `file` (none: of a failed open); errno must be cleared before
// the call.
ZelmorError fileError(SNDFILE* file, int error) { return ZelmorError(soundFileErrorText(file, error)); }
}  // namespace

TrackWriter::TrackWriter(QString url, int channels) : url_(std::move(url)), channels_(channels) {}

TrackWriter::~TrackWriter() { close(); }

QString TrackWriter::cafPathOf(const QString& m4aPath) {
    const QFileInfo info(m4aPath);
    return info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".caf");
}

std::optional<double> TrackWriter::firstArrival() const {
    std::lock_guard lock(mutex_);
    return firstArrival_;
}

std::optional<QString> TrackWriter::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

TrackWriter::Losses TrackWriter::losses() const {
    std::lock_guard lock(mutex_);
    return losses_;
}

TrackWriter::Totals TrackWriter::totals() const {
    std::lock_guard lock(mutex_);
    Totals totals = totals_;
    totals.lost = std::llround(losses_.failed * sampleRate);
    return totals;
}

bool TrackWriter::failing() const {
    std::lock_guard lock(mutex_);
    return failing_;
}

bool TrackWriter::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void TrackWriter::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    releaseFile();
}

void TrackWriter::releaseFile() {
    if (file_) {
        sf_close(file_);
        file_ = nullptr;
    }
}

void TrackWriter::write(const AudioBuffer& buffer, double time) {
    std::lock_guard lock(mutex_);
    if (closed_ || buffer.frames <= 0) return;
    bool writing = false;
    try {
        const AudioBuffer& converted = convert(buffer);
        if (!file_) openFile();
        writing = true;
        const TrackClock::Step step = clock_.place(time, double(buffer.frames) / double(buffer.sampleRate), converted.frames);
        // The padding after a reopened file is the time the failed writes lost, counted there.
        if (!reopened_) losses_.holes += step.padding;
        reopened_ = false;
        if (step.padding > 0) {
            writePadding(step.padding);
            if (onPadding) onPadding(step.padding);
        }
        const AudioBuffer& out = adjusted(converted, step.adjust);
        if (out.frames > 0) {
            writeFrames(out);
            if (onAudio) onAudio(out);
        }
        (step.adjust > 0 ? totals_.added : totals_.dropped) += std::llabs(step.adjust);
        failing_ = false;
    } catch (const std::exception& e) {
        // After a failed write the library's idea of the file position is wrong (its header
        // update gives up and leaves it after the header): the next buffer opens the file again.
        if (writing) releaseFile();
        if (buffer.sampleRate > 0) losses_.failed += double(buffer.frames) / double(buffer.sampleRate);
        failing_ = true;
        const QString text = soundFailureText(e);
        if (!lastError_)
            logLine(recordingLog(), QStringLiteral(u"дорожка ") + QFileInfo(url_).fileName() + QStringLiteral(u" не пишется: ") + text);
        lastError_ = text;
    }
}

void TrackWriter::padTo(double time) {
    std::lock_guard lock(mutex_);
    // A file that a failed write left closed gets its lost time when it is opened again.
    if (closed_ || !file_) return;
    try {
        const double gap = clock_.padTo(time);
        if (gap <= 0) return;
        losses_.holes += gap;
        writePadding(gap);
        if (onPadding) onPadding(gap);
    } catch (const std::exception& e) {
        releaseFile();
        failing_ = true;
        const QString text = soundFailureText(e);
        if (!lastError_)
            logLine(recordingLog(), QStringLiteral(u"дорожка ") + QFileInfo(url_).fileName() + QStringLiteral(u" не пишется: ") + text);
        lastError_ = text;
    }
}

const AudioBuffer& TrackWriter::convert(const AudioBuffer& in) {
    if (in.sampleRate <= 0 || in.channels <= 0 || in.samples.size() < size_t(in.channels) * size_t(in.frames))
        throw ZelmorError(unknownFormat);
    const AudioBuffer* source = &in;
    if (in.channels >= 3) {
        mixed_ = AudioBuffer(in.sampleRate, 1, in.frames);
        float* out = mixed_.channel(0);
        for (int i = 0; i < in.frames; ++i) {
            float sum = 0;
            for (int c = 0; c < in.channels; ++c) sum += in.channel(c)[i];
            out[i] = sum / float(in.channels);
        }
        source = &mixed_;
    }
    if (source->sampleRate == sampleRate && source->channels == channels_) return *source;

    // One channel goes to both sides; two become their mean.
    if (source->channels != channels_) {
        mapped_ = AudioBuffer(source->sampleRate, channels_, source->frames);
        for (int i = 0; i < source->frames; ++i) {
            if (channels_ == 2) {
                mapped_.channel(0)[i] = mapped_.channel(1)[i] = source->channel(0)[i];
            } else {
                mapped_.channel(0)[i] = (source->channel(0)[i] + source->channel(1)[i]) * 0.5f;
            }
        }
        source = &mapped_;
    }
    if (source->sampleRate == sampleRate) return *source;

    if (!converter_ || converter_->inRate() != source->sampleRate)
        converter_ = std::make_unique<audio::Resampler>(source->sampleRate, sampleRate, channels_);
    const long long room = (long long)source->frames * sampleRate / source->sampleRate + 256;
    converted_ = AudioBuffer(sampleRate, channels_, int(room));
    converter_->convert(*source, converted_);
    return converted_;
}

void TrackWriter::openFile() {
    const QString caf = cafPath();
    const QByteArray path = QFile::encodeName(caf);
    SF_INFO info{};
    // A CAF that is there is added to, never truncated: a file this writer had open before a
    // failed write, or one left in a reused folder.
    if (QFileInfo::exists(caf)) {
        errno = 0;
        file_ = sf_open(path.constData(), SFM_RDWR, &info);
        if (!file_) {
            // A file that is no readable track and never was ours, such as the empty one a create
            // on a full disk leaves, is made again; a failure of the system keeps whatever is there.
            const int error = errno;
            if (firstArrival_ || sf_error(nullptr) == SF_ERR_SYSTEM) throw fileError(nullptr, error);
            if (!QFile::remove(caf)) throw ZelmorError(QStringLiteral("Не удалось удалить ") + QFileInfo(caf).fileName());
        } else if (info.channels != channels_ || info.samplerate != sampleRate) {
            releaseFile();
            throw ZelmorError(QStringLiteral("Файл дорожки уже есть: ") + QFileInfo(caf).fileName());
        }
    }
    if (!file_) {
        info = SF_INFO{};
        info.samplerate = sampleRate;
        info.channels = channels_;
        info.format = SF_FORMAT_CAF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
        errno = 0;
        file_ = sf_open(path.constData(), SFM_WRITE, &info);
        if (!file_) throw fileError(nullptr, errno);
    }
    const sf_count_t end = sf_seek(file_, 0, SEEK_END);
    if (end < 0) {
        const ZelmorError error = fileError(file_, errno);
        releaseFile();
        throw error;
    }
    sf_command(file_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    if (firstArrival_) {
        // What the file holds counts, whatever the failed writes managed of their frames.
        totals_.written = std::max<sf_count_t>(0, end - startFrames_);
        clock_.resync(totals_.written);
        reopened_ = true;
    } else {
        startFrames_ = end;
        firstArrival_ = audio::hostClockNow();
    }
}

// The buffer with `adjust` copies of its first frame before it, or its first -adjust frames dropped.
const AudioBuffer& TrackWriter::adjusted(const AudioBuffer& buffer, long long adjust) {
    if (adjust == 0) return buffer;
    const int added = int(adjust);
    adjusted_ = AudioBuffer(buffer.sampleRate, buffer.channels, std::max(0, buffer.frames + added));
    for (int c = 0; c < buffer.channels; ++c) {
        const float* in = buffer.channel(c);
        float* out = adjusted_.channel(c);
        if (added > 0) {
            std::fill_n(out, added, in[0]);
            std::copy_n(in, buffer.frames, out + added);
        } else {
            std::copy_n(in - added, adjusted_.frames, out);
        }
    }
    return adjusted_;
}

void TrackWriter::writeFrames(const AudioBuffer& buffer) {
    buffer.toInterleaved(interleaved_);
    errno = 0;
    const sf_count_t done = sf_writef_float(file_, interleaved_.data(), buffer.frames);
    totals_.written += std::max<sf_count_t>(0, done);
    if (done != buffer.frames) throw fileError(file_, errno);
}

void TrackWriter::writePadding(double seconds) {
    long long frames = clock_.framesFor(seconds);
    std::vector<float> zeros(size_t(sampleRate) * size_t(channels_), 0.0f);
    while (frames > 0) {
        const sf_count_t chunk = frames < sampleRate ? frames : sampleRate;
        errno = 0;
        const sf_count_t done = sf_writef_float(file_, zeros.data(), chunk);
        totals_.written += std::max<sf_count_t>(0, done);
        totals_.padded += std::max<sf_count_t>(0, done);
        if (done != chunk) throw fileError(file_, errno);
        frames -= chunk;
    }
}

}  // namespace zelmor
