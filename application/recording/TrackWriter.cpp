#include "TrackWriter.h"

#include "HostClock.h"
#include "Log.h"
#include "Resampler.h"
#include "ZelmorError.h"

#include <QFile>
#include <QFileInfo>
#include <sndfile.h>

namespace zelmor {

using audio::AudioBuffer;

namespace {
const QString unknownFormat = QStringLiteral("Неизвестный формат звука");

QString withExtension(const QString& path, const QString& extension) {
    const QFileInfo info(path);
    return info.path() + QLatin1Char('/') + info.completeBaseName() + QLatin1Char('.') + extension;
}
}  // namespace

TrackWriter::TrackWriter(QString url, int channels) : url_(std::move(url)), channels_(channels) {}

TrackWriter::~TrackWriter() { close(); }

QString TrackWriter::cafPath() const { return withExtension(url_, QStringLiteral("caf")); }

std::optional<double> TrackWriter::firstArrival() const {
    std::lock_guard lock(mutex_);
    return firstArrival_;
}

std::optional<QString> TrackWriter::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

bool TrackWriter::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void TrackWriter::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    if (file_) {
        sf_close(file_);
        file_ = nullptr;
    }
}

void TrackWriter::write(const AudioBuffer& buffer, double time) {
    std::lock_guard lock(mutex_);
    if (closed_ || buffer.frames <= 0) return;
    try {
        const AudioBuffer& converted = convert(buffer);
        if (!file_) openFile();
        if (nextExpected_) {
            const double gap = time - *nextExpected_;
            // Beyond six hours the clock itself is suspect: the buffer simply follows on.
            if (gap > 0.05 && gap < 21600) {
                writeSilence(gap);
                if (onSilence) onSilence(gap);
            }
        }
        if (converted.frames > 0) {
            writeFrames(converted);
            if (onAudio) onAudio(converted);
        }
        nextExpected_ = time + double(buffer.frames) / double(buffer.sampleRate);
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        if (!lastError_)
            logLine(QStringLiteral("write error for ") + QFileInfo(url_).fileName() + QStringLiteral(": ") + text);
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
    const QByteArray path = QFile::encodeName(cafPath());
    SF_INFO info{};
    // A CAF left in a reused folder is kept and added to, never truncated.
    const bool existing = QFileInfo::exists(cafPath());
    if (existing) {
        file_ = sf_open(path.constData(), SFM_RDWR, &info);
        if (file_ && (info.channels != channels_ || info.samplerate != sampleRate)) {
            sf_close(file_);
            file_ = nullptr;
            throw ZelmorError(QStringLiteral("Файл дорожки уже есть: ") + QFileInfo(cafPath()).fileName());
        }
        if (file_) sf_seek(file_, 0, SEEK_END);
    } else {
        info.samplerate = sampleRate;
        info.channels = channels_;
        info.format = SF_FORMAT_CAF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
        file_ = sf_open(path.constData(), SFM_WRITE, &info);
    }
    if (!file_) throw ZelmorError(QString::fromUtf8(sf_strerror(nullptr)));
    sf_command(file_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    firstArrival_ = audio::hostClockNow();
}

void TrackWriter::writeFrames(const AudioBuffer& buffer) {
    buffer.toInterleaved(interleaved_);
    const sf_count_t done = sf_writef_float(file_, interleaved_.data(), buffer.frames);
    if (done != buffer.frames) throw ZelmorError(QString::fromUtf8(sf_strerror(file_)));
}

void TrackWriter::writeSilence(double seconds) {
    long long frames = (long long)(seconds * sampleRate);
    std::vector<float> zeros(size_t(sampleRate) * size_t(channels_), 0.0f);
    while (frames > 0) {
        const sf_count_t chunk = frames < sampleRate ? frames : sampleRate;
        if (sf_writef_float(file_, zeros.data(), chunk) != chunk) throw ZelmorError(QString::fromUtf8(sf_strerror(file_)));
        frames -= chunk;
    }
}

}  // namespace zelmor
