#include "AacWriter.h"

#include "AudioError.h"

#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

namespace zelmor::audio {

namespace {
// The encoder's statistics lines are noise in our log; warnings and errors stay.
void quietEncoderLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_WARNING);
    });
}

[[noreturn]] void fail(const char* step, int rc) { throw AudioError(step, rc, ffmpegErrorText(rc)); }
}  // namespace

AacWriter::AacWriter(const QString& path, int rate, int channels, long bitRate) : channels_(channels) {
    quietEncoderLog();
    try {
        const QByteArray file = path.toUtf8();
        int rc = avformat_alloc_output_context2(&format_, nullptr, "ipod", file.constData());
        if (rc < 0 || !format_) fail("create", rc < 0 ? rc : AVERROR_MUXER_NOT_FOUND);
        const AVCodec* encoder = avcodec_find_encoder_by_name("aac");
        if (!encoder) fail("create", AVERROR_ENCODER_NOT_FOUND);
        codec_ = avcodec_alloc_context3(encoder);
        if (!codec_) fail("create", AVERROR(ENOMEM));
        codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        codec_->sample_rate = rate;
        av_channel_layout_default(&codec_->ch_layout, channels);
        codec_->bit_rate = bitRate;
        codec_->time_base = AVRational{1, rate};
        if (format_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        rc = avcodec_open2(codec_, encoder, nullptr);
        if (rc < 0) fail("create", rc);
        frameSize_ = codec_->frame_size > 0 ? codec_->frame_size : 1024;
        AVStream* st = avformat_new_stream(format_, nullptr);
        if (!st) fail("create", AVERROR(ENOMEM));
        st->time_base = codec_->time_base;
        rc = avcodec_parameters_from_context(st->codecpar, codec_);
        if (rc < 0) fail("create", rc);
        rc = avio_open(&format_->pb, file.constData(), AVIO_FLAG_WRITE);
        if (rc < 0) fail("create", rc);
        rc = avformat_write_header(format_, nullptr);
        if (rc < 0) fail("create", rc);
        headerWritten_ = true;
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!frame_ || !packet_) fail("create", AVERROR(ENOMEM));
    } catch (...) {
        release();
        throw;
    }
}

AacWriter::~AacWriter() { release(); }

void AacWriter::release() {
    if (format_ && format_->pb) avio_closep(&format_->pb);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&codec_);
    avformat_free_context(format_);
    format_ = nullptr;
}

void AacWriter::write(const float* interleaved, size_t frames) {
    pending_.insert(pending_.end(), interleaved, interleaved + frames * size_t(channels_));
    encode(false);
}

void AacWriter::finish() {
    if (finished_) return;
    encode(true);
    int rc = avcodec_send_frame(codec_, nullptr);
    if (rc < 0) fail("encode", rc);
    drain();
    rc = av_write_trailer(format_);
    if (rc < 0) fail("write", rc);
    rc = avio_closep(&format_->pb);
    if (rc < 0) fail("write", rc);
    finished_ = true;
}

// Hands whole encoder frames over; with `flush`, the short rest as well.
void AacWriter::encode(bool flush) {
    const size_t ch = size_t(channels_);
    size_t at = 0;
    const size_t total = pending_.size() / ch;
    while (total - at >= size_t(frameSize_) || (flush && total > at)) {
        int count = int(std::min(total - at, size_t(frameSize_)));
        const bool smallLast = codec_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME;
        const int size = (count < frameSize_ && !smallLast) ? frameSize_ : count;
        av_frame_unref(frame_);
        frame_->nb_samples = size;
        frame_->format = codec_->sample_fmt;
        frame_->sample_rate = codec_->sample_rate;
        av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout);
        int rc = av_frame_get_buffer(frame_, 0);
        if (rc < 0) fail("encode", rc);
        for (size_t c = 0; c < ch; ++c) {
            auto* plane = reinterpret_cast<float*>(frame_->extended_data[c]);
            for (int i = 0; i < size; ++i)
                plane[i] = i < count ? pending_[(at + size_t(i)) * ch + c] : 0.0f;
        }
        frame_->pts = pts_;
        pts_ += size;
        rc = avcodec_send_frame(codec_, frame_);
        if (rc < 0) fail("encode", rc);
        drain();
        at += size_t(count);
    }
    pending_.erase(pending_.begin(), pending_.begin() + long(at * ch));
}

void AacWriter::drain() {
    for (;;) {
        int rc = avcodec_receive_packet(codec_, packet_);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
        if (rc < 0) fail("encode", rc);
        packet_->stream_index = 0;
        av_packet_rescale_ts(packet_, codec_->time_base, format_->streams[0]->time_base);
        rc = av_interleaved_write_frame(format_, packet_);
        if (rc < 0) fail("write", rc);
    }
}

}  // namespace zelmor::audio
