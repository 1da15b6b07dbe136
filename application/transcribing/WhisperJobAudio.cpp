// Audio preparation: what zelmor-whisper reads is 16 kHz mono 16-bit PCM behind a 44-byte header.
#include "WhisperJob.h"

#include "AudioError.h"
#include "RegularFile.h"
#include "ZelmorError.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <cmath>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace zelmor {

namespace {

QString unreadable() { return QStringLiteral("Звук не читается"); }

// Takes a negative FFmpeg return code and carries FFmpeg's own text for it; failures without such
// a code use unreadable() instead.
ZelmorError ffmpegError(int code) { return ZelmorError(QString::fromStdString(audio::ffmpegErrorText(code))); }

// The FFmpeg free functions take the address of a pointer and null it. Here that is the deleter's
// own copy, so these closers work with unique_ptr, which never calls them on null.
struct FormatCloser {
    void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
struct CodecCloser {
    void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct PacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameCloser {
    void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct SwrCloser {
    void operator()(SwrContext* p) const { swr_free(&p); }
};

// Resamples with channels averaged into one, converting to 16-bit at the end (which clips).
class MonoConverter {
public:
    // A stream may give only a channel count with no layout; the default layout for that count
    // then stands in, since the resampler needs a real one.
    MonoConverter(const AVChannelLayout& inLayout, AVSampleFormat inFormat, int inRate) {
        AVChannelLayout in{};
        if (inLayout.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&in, inLayout.nb_channels);
        else av_channel_layout_copy(&in, &inLayout);
        AVChannelLayout out = AV_CHANNEL_LAYOUT_MONO;
        SwrContext* raw = nullptr;
        const int rc = swr_alloc_set_opts2(&raw, &out, AV_SAMPLE_FMT_S16, WhisperJob::sampleRate, &in, inFormat,
                                           inRate, 0, nullptr);
        // Read before the uninit below, which clears the layout and its channel count with it.
        const int channels = in.nb_channels;
        av_channel_layout_uninit(&in);
        // Owned before the checks, so a throw from here on still frees the context.
        swr_.reset(raw);
        if (rc < 0 || !raw) throw ZelmorError(unreadable());
        // A long filter: the high-quality end of the resampler.
        av_opt_set_int(raw, "filter_size", 64, 0);
        av_opt_set_int(raw, "phase_shift", 10, 0);
        // The plain average of the channels, not the resampler's own downmix.
        std::vector<double> matrix(size_t(channels), 1.0 / channels);
        // The matrix has one output row with a weight per input channel: for stereo it is 0.5 and
        // 0.5, so 1000 and 3000 give 2000. The options and the matrix must be set before swr_init,
        // which builds the filter and the mixing from them.
        if (swr_set_matrix(raw, matrix.data(), channels) < 0 || swr_init(raw) < 0) throw ZelmorError(unreadable());
    }

    // Converts `count` input frames (nullptr: flush) and appends what comes out.
    void convert(const uint8_t** data, int count, WhisperJob::Samples& out) {
        for (;;) {
            // An upper bound on what the next call can give, counting samples the resampler still
            // holds. The floor of 4096 also covers a negative error code and gives a flush room to
            // work in.
            const int room = std::max(swr_get_out_samples(swr_.get(), count), 4096);
            const size_t at = out.size();
            out.resize(at + size_t(room));
            // Taken anew on each pass, because the resize above may have moved the buffer.
            uint8_t* dst = reinterpret_cast<uint8_t*>(out.data() + at);
            const int made = swr_convert(swr_.get(), &dst, room, data, count);
            if (made < 0) {
                // Takes the unused room off again, so a failed call leaves the earlier samples as
                // they were.
                out.resize(at);
                throw ffmpegError(made);
            }
            // Cuts the buffer to what was really written; otherwise the spare room would stay in
            // the track as zeros.
            out.resize(at + size_t(made));
            // A flush may need more than one call; input is consumed in one.
            if (data || made == 0) return;
        }
    }

private:
    std::unique_ptr<SwrContext, SwrCloser> swr_;
};

}  // namespace

// Packets of one audio stream go through the decoder, its frames through MonoConverter, and the
// samples gather in one vector. At the end the decoder is flushed first and the converter second.
WhisperJob::Samples WhisperJob::decodeTrack(const QString& path) {
    // FFmpeg's open waits on a FIFO: it gets regular files only (a missing one it reports itself).
    if (QFileInfo::exists(path) && !isRegularFile(path)) throw ZelmorError(unreadable());
    AVFormatContext* rawFormat = nullptr;
    // On failure this call frees the context itself, so ownership is taken only after the check.
    int rc = avformat_open_input(&rawFormat, QFile::encodeName(path).constData(), nullptr, nullptr);
    if (rc < 0) throw ffmpegError(rc);
    std::unique_ptr<AVFormatContext, FormatCloser> format(rawFormat);
    if ((rc = avformat_find_stream_info(format.get(), nullptr)) < 0) throw ffmpegError(rc);
    const AVCodec* decoder = nullptr;
    // Also fills in the decoder; a stream that has none comes back as a negative code, so past the
    // check decoder is set.
    const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream < 0) throw ffmpegError(stream);
    AVStream* st = format->streams[stream];

    std::unique_ptr<AVCodecContext, CodecCloser> codec(avcodec_alloc_context3(decoder));
    if (!codec) throw ZelmorError(unreadable());
    if ((rc = avcodec_parameters_to_context(codec.get(), st->codecpar)) < 0) throw ffmpegError(rc);
    if ((rc = avcodec_open2(codec.get(), decoder, nullptr)) < 0) throw ffmpegError(rc);
    if (codec->ch_layout.nb_channels <= 0 || codec->sample_rate <= 0) throw ZelmorError(unreadable());

    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
    if (!packet || !frame) throw ZelmorError(unreadable());

    Samples result;
    // The duration only sizes the reserve: 60 s reserves 960000 + 1600 samples. An unknown
    // duration is not above zero and falls through; the vector still grows as needed.
    double seconds = 0;
    if (st->duration > 0) seconds = double(st->duration) * av_q2d(st->time_base);
    else if (format->duration > 0) seconds = double(format->duration) / AV_TIME_BASE;
    result.reserve(size_t(std::floor(seconds * sampleRate)) + windowSamples);

    std::unique_ptr<MonoConverter> converter;
    int inFormat = -1, inRate = 0, inChannels = 0;
    int64_t frames = 0;
    // Takes every frame the decoder has ready. EAGAIN means it wants another packet, EOF that its
    // flush is done; neither is a failure. Emptying it after each packet matters, because a full
    // decoder would refuse the next one, and that refusal is thrown as an error below.
    auto drain = [&] {
        for (;;) {
            const int got = avcodec_receive_frame(codec.get(), frame.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
            if (got < 0) throw ffmpegError(got);
            if (!converter) {
                converter = std::make_unique<MonoConverter>(frame->ch_layout, AVSampleFormat(frame->format),
                                                            frame->sample_rate);
                inFormat = frame->format;
                inRate = frame->sample_rate;
                inChannels = frame->ch_layout.nb_channels;
            } else if (frame->format != inFormat || frame->sample_rate != inRate ||
                       frame->ch_layout.nb_channels != inChannels) {
                // The converter reads the first frame's planes: a damaged stream that changes its
                // shape would make it read planes that are not there.
                throw ZelmorError(unreadable());
            }
            frames += frame->nb_samples;
            // extended_data reaches all planes of a planar frame, also when there are more
            // channels than the frame's fixed data array holds.
            converter->convert(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples, result);
            av_frame_unref(frame.get());
        }
    };
    for (;;) {
        rc = av_read_frame(format.get(), packet.get());
        if (rc == AVERROR_EOF) break;
        if (rc < 0) throw ffmpegError(rc);
        if (packet->stream_index == stream) {
            const int sent = avcodec_send_packet(codec.get(), packet.get());
            // Released before the check, so the packet is free for the next read whatever the
            // decoder answered.
            av_packet_unref(packet.get());
            if (sent < 0) throw ffmpegError(sent);
            drain();
        } else {
            av_packet_unref(packet.get());
        }
    }
    // A null packet tells the decoder that the input has ended, and it hands over the frames it
    // was holding back.
    avcodec_send_packet(codec.get(), nullptr);
    drain();
    // Must come before the flush below, which needs a converter; a file that gave no frame has
    // none.
    if (frames == 0 || !converter) throw ZelmorError(unreadable());
    // The long filter keeps the last samples inside the resampler. Only after the decoder's last
    // frame can they be drawn out, or the end of the call would be missing.
    converter->convert(nullptr, 0, result);
    return result;
}

WhisperJob::Levels WhisperJob::windowLevels(const Samples& samples) {
    Levels levels;
    levels.reserve(samples.size() / windowSamples);
    // Only full windows get a level: 4000 samples give two levels, and the last 800 samples have
    // none.
    for (size_t s = 0; s + windowSamples <= samples.size(); s += windowSamples) {
        double sum = 0;
        for (size_t i = s; i < s + windowSamples; ++i) {
            const double v = samples[i];
            sum += v * v;
        }
        // Relative to full scale, so 0 dB is the loudest. The floor of 1e-6 makes digital silence
        // -120 dB instead of minus infinity. A constant sample value of 184 gives about -45.01 dB
        // and 185 about -44.97, on either side of speechLevelDb.
        const double rms = std::sqrt(sum / windowSamples) / 32768.0;
        levels.push_back(20.0 * std::log10(std::max(rms, 1e-6)));
    }
    return levels;
}

std::optional<WhisperJob::Trimmed> WhisperJob::trimLeadIn(Samples samples, Levels levels) {
    const auto loud = std::find_if(levels.begin(), levels.end(), [](double l) { return l >= speechLevelDb; });
    if (loud == levels.end()) return std::nullopt;
    const int first = int(loud - levels.begin());
    Trimmed t;
    // A lead-in of 2.5 s or more is cut down to its last 0.5 s.
    t.removed = first < 25 ? 0 : first - 5;
    if (t.removed > 0) {
        // Levels and samples lose the same stretch, so window i still starts at sample i *
        // windowSamples. With the first loud window at 25, 20 windows or 32000 samples go, and the
        // loud one becomes window 5. Adding removed / 10 seconds brings a time in the cut audio
        // back to the track's own.
        levels.erase(levels.begin(), levels.begin() + t.removed);
        samples.erase(samples.begin(), samples.begin() + ptrdiff_t(t.removed) * windowSamples);
    }
    t.samples = std::move(samples);
    t.levels = std::move(levels);
    return t;
}

QByteArray WhisperJob::wavData(const Samples& samples) {
    // The sizes are 32-bit: 36 + 2n must fit.
    constexpr size_t maxSamples = 2147483629;
    // At the limit the RIFF size is 36 + 2 * 2147483629 = 4294967294; one sample more would make
    // it 4294967296, which wraps to 0.
    if (samples.size() > maxSamples) throw ZelmorError(QStringLiteral("Запись слишком длинная для распознавания"));
    const quint32 n = quint32(samples.size());
    // The buffer starts uninitialized, so the writes below must cover all 44 header bytes and
    // every sample.
    QByteArray out(44 + qsizetype(n) * 2, Qt::Uninitialized);
    char* p = out.data();
    auto put32 = [&](int at, quint32 v) { qToLittleEndian<quint32>(v, p + at); };
    auto put16 = [&](int at, quint16 v) { qToLittleEndian<quint16>(v, p + at); };
    std::memcpy(p, "RIFF", 4);
    put32(4, 36 + 2 * n);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    // The format fields: a 16-byte block, plain PCM, one channel, the rate, 32000 bytes per
    // second, 2 bytes per sample frame, 16 bits per sample. They must change together with
    // sampleRate or the sample type.
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, sampleRate);
    put32(28, sampleRate * 2);
    put16(32, 2);
    put16(34, 16);
    std::memcpy(p + 36, "data", 4);
    put32(40, 2 * n);
    for (quint32 i = 0; i < n; ++i) qToLittleEndian<qint16>(samples[i], p + 44 + 2 * qsizetype(i));
    return out;
}

}  // namespace zelmor
