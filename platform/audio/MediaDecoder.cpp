/*
 * Turns a media file into interleaved float frames at the output rate and channel count. A read
 * drains a buffer of converted samples and, when that is empty, has the decoder pull packets,
 * decode a frame and pass it through the resampler into the same buffer. A seek lands before its
 * target, throws away all buffered state and lets the first frame decoded afterwards tell how many
 * frames to drop or how much silence to put in. Positions, length and seek targets all count
 * frames at the output rate, not the file's.
 */
#include "MediaDecoder.h"

#include "AudioError.h"
#include "RegularFile.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace zelmor::audio {

namespace {
[[noreturn]] void fail(AudioStep step, int rc) { throw AudioError(step, rc, ffmpegErrorText(rc)); }
}  // namespace

MediaDecoder::MediaDecoder(const QString& path, int outRate, int outChannels) {
    try {
        // FFmpeg's open waits on a FIFO: it gets regular files only (a missing one it reports itself).
        if (QFileInfo::exists(path) && !isRegularFile(path)) throw AudioError(AudioStep::open, AVERROR(EINVAL), "Это не обычный файл");
        const QByteArray file = path.toUtf8();
        int rc = avformat_open_input(&format_, file.constData(), nullptr, nullptr);
        if (rc < 0) fail(AudioStep::open, rc);
        rc = avformat_find_stream_info(format_, nullptr);
        if (rc < 0) fail(AudioStep::open, rc);
        const AVCodec* decoder = nullptr;
        stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        if (stream_ < 0) fail(AudioStep::open, stream_);
        AVStream* st = format_->streams[stream_];
        codec_ = avcodec_alloc_context3(decoder);
        if (!codec_) fail(AudioStep::open, AVERROR(ENOMEM));
        rc = avcodec_parameters_to_context(codec_, st->codecpar);
        if (rc < 0) fail(AudioStep::open, rc);
        codec_->pkt_timebase = st->time_base;
        rc = avcodec_open2(codec_, decoder, nullptr);
        if (rc < 0) fail(AudioStep::open, rc);
        // Both values are needed below, as defaults for the output and as input to the resampler,
        // so a file without them is refused here.
        if (codec_->sample_rate <= 0 || codec_->ch_layout.nb_channels <= 0) fail(AudioStep::open, AVERROR_INVALIDDATA);
        outRate_ = outRate > 0 ? outRate : codec_->sample_rate;
        outChannels_ = outChannels > 0 ? outChannels : codec_->ch_layout.nb_channels;
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (!packet_ || !frame_) fail(AudioStep::open, AVERROR(ENOMEM));

        // The stream's own duration, in its time base, comes before the container's, which is in
        // AV_TIME_BASE units. 2.5 s at an output rate of 48000 gives 120000 frames; with neither
        // stated, length_ stays -1 and only the decoder's end stops a read.
        double seconds = -1;
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
            seconds = double(st->duration) * av_q2d(st->time_base);
        else if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
            seconds = double(format_->duration) / AV_TIME_BASE;
        if (seconds >= 0) length_ = std::llround(seconds * outRate_);
        resetResampler();
    } catch (...) {
        // A constructor that throws gets no destructor call, so whatever was made so far is freed
        // here; the free functions accept pointers that are still null.
        swr_free(&swr_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&codec_);
        avformat_close_input(&format_);
        throw;
    }
}

MediaDecoder::~MediaDecoder() {
    swr_free(&swr_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
}

int MediaDecoder::fileChannels() const { return codec_->ch_layout.nb_channels; }

// Builds the converter afresh, which also discards the samples it held back from earlier input; a
// seek relies on that, or old sound would leak in ahead of the target.
void MediaDecoder::resetResampler() {
    swr_free(&swr_);
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, outChannels_);
    AVChannelLayout inLayout;
    // A file may give only a channel count with no speaker order; the default layout for that
    // count then stands in.
    if (codec_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&inLayout, codec_->ch_layout.nb_channels);
    else
        av_channel_layout_copy(&inLayout, &codec_->ch_layout);
    int rc = swr_alloc_set_opts2(&swr_, &outLayout, AV_SAMPLE_FMT_FLT, outRate_, &inLayout, codec_->sample_fmt,
                                 codec_->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&outLayout);
    av_channel_layout_uninit(&inLayout);
    if (rc >= 0) rc = swr_init(swr_);
    if (rc < 0) fail(AudioStep::convert, rc);
}

// Appends converted samples to pending_. Null data with a count of 0 flushes what the resampler
// still holds.
void MediaDecoder::push(const uint8_t** data, int count) {
    // An upper bound that includes samples held back earlier; the buffer is grown to it and then
    // cut to what really came out.
    const int room = swr_get_out_samples(swr_, count);
    if (room <= 0) return;
    // pendingAt_ counts floats, not frames. Dropping the part already read keeps the buffer from
    // growing with the track.
    if (pendingAt_ > 0) {
        pending_.erase(pending_.begin(), pending_.begin() + long(pendingAt_));
        pendingAt_ = 0;
    }
    const size_t old = pending_.size();
    pending_.resize(old + size_t(room) * size_t(outChannels_));
    uint8_t* out = reinterpret_cast<uint8_t*>(pending_.data() + old);
    const int got = swr_convert(swr_, &out, room, data, count);
    if (got < 0) fail(AudioStep::convert, got);
    pending_.resize(old + size_t(got) * size_t(outChannels_));
}

// Adds the output of one decoded frame to pending_, feeding packets until the decoder yields one.
// True does not promise samples, since the resampler may hold them back, so the caller checks the
// buffer again.
bool MediaDecoder::decodeMore() {
    for (;;) {
        if (drained_) return false;
        int rc = avcodec_receive_frame(codec_, frame_);
        if (rc == 0) {
            // With a seek target of 48000, a first frame at 47000 sets 1000 frames to drop, while
            // one at 48100 puts 100 frames of silence before its sound.
            if (needTimestamp_) {
                needTimestamp_ = false;
                const int64_t pts = frame_->best_effort_timestamp;
                int64_t at = 0;
                if (pts != AV_NOPTS_VALUE)
                    at = std::llround(double(pts) * av_q2d(format_->streams[stream_]->time_base) * outRate_);
                if (at > seekTarget_) {
                    // The stream resumes after the target: the frames between are silence.
                    pending_.assign(size_t(at - seekTarget_) * size_t(outChannels_), 0.0f);
                    pendingAt_ = 0;
                    discard_ = 0;
                } else {
                    discard_ = seekTarget_ - at;
                }
            }
            push(const_cast<const uint8_t**>(frame_->extended_data), frame_->nb_samples);
            av_frame_unref(frame_);
            return true;
        }
        if (rc == AVERROR_EOF) {
            push(nullptr, 0);  // the resampler's tail
            drained_ = true;
            return pending_.size() > pendingAt_;
        }
        if (rc != AVERROR(EAGAIN)) fail(AudioStep::decode, rc);
        if (sentEnd_) {
            drained_ = true;
            return false;
        }
        rc = av_read_frame(format_, packet_);
        if (rc == AVERROR_EOF) {
            // A null packet starts draining: the decoder gives out its delayed frames and then
            // reports AVERROR_EOF, which ends the loop above.
            avcodec_send_packet(codec_, nullptr);
            sentEnd_ = true;
            continue;
        }
        if (rc < 0) fail(AudioStep::read, rc);
        if (packet_->stream_index == stream_) {
            rc = avcodec_send_packet(codec_, packet_);
            // A damaged packet is skipped rather than ending the track.
            if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) {
                av_packet_unref(packet_);
                fail(AudioStep::decode, rc);
            }
        }
        av_packet_unref(packet_);
    }
}

size_t MediaDecoder::read(float* interleaved, size_t frames) {
    // The AAC decoder hands out the encoder's padding past the end: the stated length is the track.
    if (length_ >= 0) frames = size_t(std::clamp<int64_t>(length_ - position_, 0, int64_t(frames)));
    size_t done = 0;
    const size_t ch = size_t(outChannels_);
    while (done < frames) {
        size_t have = (pending_.size() - pendingAt_) / ch;
        // Frames before the seek target go first, over several decoded frames if need be, and
        // count neither as done nor towards position_.
        if (discard_ > 0 && have > 0) {
            const size_t drop = std::min(have, size_t(discard_));
            pendingAt_ += drop * ch;
            discard_ -= int64_t(drop);
            continue;
        }
        if (have == 0) {
            if (!decodeMore()) break;
            continue;
        }
        const size_t take = std::min(have, frames - done);
        std::memcpy(interleaved + done * ch, pending_.data() + pendingAt_, take * ch * sizeof(float));
        pendingAt_ += take * ch;
        done += take;
    }
    position_ += int64_t(done);
    return done;
}

void MediaDecoder::seek(int64_t frame) {
    if (frame < 0) frame = 0;
    AVStream* st = format_->streams[stream_];
    // Land a little early: the decoder needs a frame of history before the target.
    const double seconds = std::max(0.0, double(frame) / outRate_ - 0.1);
    // Converts to the stream's time base. Frame 48000 at 48000 Hz is 1.0 s, so the request is for
    // about 0.9 s, and the backward flag picks a point at or before it.
    const int64_t ts = int64_t(seconds / av_q2d(st->time_base));
    int rc = av_seek_frame(format_, stream_, ts, AVSEEK_FLAG_BACKWARD);
    // If that fails, decoding restarts from the beginning and the discard count covers the whole
    // way to the target.
    if (rc < 0) rc = av_seek_frame(format_, stream_, 0, AVSEEK_FLAG_BACKWARD);
    if (rc < 0) fail(AudioStep::seek, rc);
    // Clears the decoder's history and its drained state; without this it would take no packets
    // after the end had been reached.
    avcodec_flush_buffers(codec_);
    resetResampler();
    pending_.clear();
    pendingAt_ = 0;
    discard_ = 0;
    sentEnd_ = false;
    drained_ = false;
    // Where the demuxer really landed is known only from the next frame's timestamp, so the
    // discard count is worked out in decodeMore, while position_ already states the target.
    needTimestamp_ = true;
    seekTarget_ = frame;
    position_ = frame;
}

}  // namespace zelmor::audio
