/*
 * Turns interleaved float audio into AAC packets and puts them into an M4A file, either directly
 * or by way of a draft file. Samples gather in pending_, encode() cuts them into encoder frames,
 * and drain() takes the finished packets to the muxer or to the draft, whichever is open. With a
 * draft the muxer is opened only in finish(), which reads the frames back and gives them their
 * times from a few remembered numbers. finish() has to come after the last write(), since it
 * flushes the encoder and writes the trailer. Errors leave as AudioError carrying the step that
 * failed.
 */
#include "AacWriter.h"

#include "AudioError.h"

#include <QFile>
#include <cerrno>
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
        // Only FFmpeg's default level is changed, so a level chosen elsewhere in the process
        // stays.
        if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_WARNING);
    });
}

[[noreturn]] void fail(AudioStep step, int rc) { throw AudioError(step, rc, ffmpegErrorText(rc)); }
// Callers set errno to 0 before the stdio call, so a stale value is not reported; if the call left
// it at 0, the error becomes EIO.
[[noreturn]] void failSystem(AudioStep step) { fail(step, AVERROR(errno ? errno : EIO)); }

constexpr int adtsHeaderBytes = 7;
constexpr int adtsLargestFrame = 8191;  // the 13 bits of its length

// An ADTS header without CRC for a frame of `payload` bytes, from the stream's AudioSpecificConfig.
void adtsHeader(unsigned char* h, const unsigned char* config, int payload) {
    // The config packs 5 bits of object type, 4 of rate index and 4 of channels. For 0x11 0x90
    // that gives type 2 (AAC-LC), index 3 (48000 Hz) and 2 channels.
    const int objectType = config[0] >> 3;
    const int rateIndex = ((config[0] & 7) << 1) | (config[1] >> 7);
    const int channels = (config[1] >> 3) & 0xF;
    const int length = adtsHeaderBytes + payload;
    h[0] = 0xFF;
    h[1] = 0xF1;  // MPEG-4, no CRC
    // ADTS stores the object type less one in two bits, so AAC-LC goes in as 1.
    h[2] = (unsigned char)(((objectType - 1) & 3) << 6 | rateIndex << 2 | (channels >> 2));
    // The length counts the header too and is split 2 + 8 + 3 bits over h[3] to h[5]. A length of
    // 300 gives 0, 37 and 4, and muxDraft() joins them again as 37 * 8 + 4.
    h[3] = (unsigned char)((channels & 3) << 6 | (length >> 11));
    h[4] = (unsigned char)((length >> 3) & 0xFF);
    // The five low bits here and the six high bits of h[6] are the buffer fullness, all ones for a
    // variable rate; the last two zero bits mean one AAC block in the frame.
    h[5] = (unsigned char)((length & 7) << 5 | 0x1F);
    h[6] = 0xFC;
}

// Closes the draft on every way out of muxDraft(), its throws included.
struct ReadFile {
    std::FILE* file;
    ~ReadFile() {
        if (file) std::fclose(file);
    }
};
}  // namespace

AacWriter::AacWriter(const QString& path, int rate, int channels, long bitRate, const QString& draft)
    : path_(path), draft_(draft), channels_(channels) {
    quietEncoderLog();
    // The destructor does not run for an object whose constructor threw, so what was already
    // allocated is released in the catch.
    try {
        const AVCodec* encoder = avcodec_find_encoder_by_name("aac");
        if (!encoder) fail(AudioStep::create, AVERROR_ENCODER_NOT_FOUND);
        codec_ = avcodec_alloc_context3(encoder);
        if (!codec_) fail(AudioStep::create, AVERROR(ENOMEM));
        codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        codec_->sample_rate = rate;
        av_channel_layout_default(&codec_->ch_layout, channels);
        codec_->bit_rate = bitRate;
        codec_->time_base = AVRational{1, rate};
        // The M4A takes the stream's configuration from its header, not from each packet.
        codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int rc = avcodec_open2(codec_, encoder, nullptr);
        if (rc < 0) fail(AudioStep::create, rc);
        // adtsHeader() reads the first two bytes of the extradata for each packet, so a draft
        // cannot do without them.
        if (!draft_.isEmpty() && codec_->extradata_size < 2) fail(AudioStep::create, AVERROR_BUG);
        frameSize_ = codec_->frame_size > 0 ? codec_->frame_size : 1024;
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!frame_ || !packet_) fail(AudioStep::create, AVERROR(ENOMEM));
        if (draft_.isEmpty()) {
            openMuxer();
        } else {
            errno = 0;
            draftFile_ = std::fopen(QFile::encodeName(draft_).constData(), "wbe");
            if (!draftFile_) failSystem(AudioStep::create);
        }
    } catch (...) {
        release();
        throw;
    }
}

AacWriter::~AacWriter() { release(); }

// Runs from the destructor and from a constructor that failed halfway, so any of the members may
// still be null. The output is closed before format_ is freed, because its handle is reached
// through format_.
void AacWriter::release() {
    if (format_ && format_->pb) avio_closep(&format_->pb);
    if (draftFile_) std::fclose(draftFile_);
    draftFile_ = nullptr;
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&codec_);
    avformat_free_context(format_);
    format_ = nullptr;
}

void AacWriter::openMuxer() {
    const QByteArray file = path_.toUtf8();
    // "ipod" is FFmpeg's name for its M4A muxer; naming it keeps the format independent of the
    // path's extension.
    int rc = avformat_alloc_output_context2(&format_, nullptr, "ipod", file.constData());
    if (rc < 0 || !format_) fail(AudioStep::create, rc < 0 ? rc : AVERROR_MUXER_NOT_FOUND);
    AVStream* st = avformat_new_stream(format_, nullptr);
    if (!st) fail(AudioStep::create, AVERROR(ENOMEM));
    st->time_base = codec_->time_base;
    rc = avcodec_parameters_from_context(st->codecpar, codec_);
    if (rc < 0) fail(AudioStep::create, rc);
    rc = avio_open(&format_->pb, file.constData(), AVIO_FLAG_WRITE);
    if (rc < 0) fail(AudioStep::create, rc);
    // Writing the header may replace the stream's time base, so packets are rescaled to the one
    // the stream holds after this call.
    rc = avformat_write_header(format_, nullptr);
    if (rc < 0) fail(AudioStep::create, rc);
}

void AacWriter::write(const float* interleaved, size_t frames) {
    pending_.insert(pending_.end(), interleaved, interleaved + frames * size_t(channels_));
    encode(false);
}

void AacWriter::finish() {
    if (finished_) return;
    encode(true);
    // A null frame tells the encoder that no more input comes; drain() then gets the packets it
    // still held back, up to AVERROR_EOF. This must happen while the draft is still open to take
    // them.
    int rc = avcodec_send_frame(codec_, nullptr);
    if (rc < 0) fail(AudioStep::encode, rc);
    drain();
    if (draftFile_) {
        errno = 0;
        const bool failed = std::fflush(draftFile_) != 0 || std::ferror(draftFile_);
        // fclose() may change errno, so the value from the flush is kept and put back for
        // failSystem().
        const int error = errno;
        std::fclose(draftFile_);
        draftFile_ = nullptr;
        errno = error;
        if (failed) failSystem(AudioStep::write);
        muxDraft();
    }
    rc = av_write_trailer(format_);
    if (rc < 0) fail(AudioStep::write, rc);
    rc = avio_closep(&format_->pb);
    if (rc < 0) fail(AudioStep::write, rc);
    // The draft goes only once the trailer is written and the M4A closed without error; after a
    // failure before this point it stays on disk.
    if (!draft_.isEmpty()) QFile::remove(draft_);
    finished_ = true;
}

// Hands whole encoder frames over; with `flush`, the short rest as well.
void AacWriter::encode(bool flush) {
    const size_t ch = size_t(channels_);
    size_t at = 0;
    const size_t total = pending_.size() / ch;
    // With 2500 frames pending and a frame size of 1024, two frames are encoded and 452 stay for
    // the next call; with flush, those 452 go as a third frame.
    while (total - at >= size_t(frameSize_) || (flush && total > at)) {
        int count = int(std::min(total - at, size_t(frameSize_)));
        const bool smallLast = codec_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME;
        // An encoder that does not accept a short last frame gets a full one with silence at its
        // end: 452 real samples and 572 zeros.
        const int size = (count < frameSize_ && !smallLast) ? frameSize_ : count;
        // The encoder may still hold a reference to the previous buffer, so each round drops ours
        // and allocates a new one.
        av_frame_unref(frame_);
        frame_->nb_samples = size;
        frame_->format = codec_->sample_fmt;
        frame_->sample_rate = codec_->sample_rate;
        av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout);
        int rc = av_frame_get_buffer(frame_, 0);
        if (rc < 0) fail(AudioStep::encode, rc);
        for (size_t c = 0; c < ch; ++c) {
            auto* plane = reinterpret_cast<float*>(frame_->extended_data[c]);
            for (int i = 0; i < size; ++i)
                plane[i] = i < count ? pending_[(at + size_t(i)) * ch + c] : 0.0f;
        }
        frame_->pts = pts_;
        pts_ += size;
        rc = avcodec_send_frame(codec_, frame_);
        if (rc < 0) fail(AudioStep::encode, rc);
        drain();
        at += size_t(count);
    }
    pending_.erase(pending_.begin(), pending_.begin() + long(at * ch));
}

// AVERROR(EAGAIN) means the encoder wants more input and AVERROR_EOF that it is flushed; both are
// normal ends of the loop.
void AacWriter::drain() {
    for (;;) {
        int rc = avcodec_receive_packet(codec_, packet_);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
        if (rc < 0) fail(AudioStep::encode, rc);
        if (draftFile_) {
            toDraft(*packet_);
            av_packet_unref(packet_);
            continue;
        }
        packet_->stream_index = 0;
        av_packet_rescale_ts(packet_, codec_->time_base, format_->streams[0]->time_base);
        // This call takes over the packet's data, which is why this branch has no unref of its
        // own.
        rc = av_interleaved_write_frame(format_, packet_);
        if (rc < 0) fail(AudioStep::write, rc);
    }
}

void AacWriter::toDraft(const AVPacket& packet) {
    // The frame length has 13 bits and includes the header, which leaves at most 8184 bytes of
    // payload.
    if (packet.size <= 0 || packet.size > adtsLargestFrame - adtsHeaderBytes) fail(AudioStep::encode, AVERROR_BUG);
    if (packets_ == 0) {
        firstPts_ = nextPts_ = packet.pts;
        regularFlags_ = packet.flags;
    }
    // Only departures from the expected run are stored. With a frame size of 1024 and packets at
    // 0, 1024, 3072 and 4096, just the third is kept, since the fourth follows from the third's
    // end.
    if (packet.pts != nextPts_ || packet.duration != frameSize_ || packet.flags != regularFlags_)
        irregular_.push_back({packets_, packet.pts, packet.duration, packet.flags});
    nextPts_ = packet.pts + packet.duration;
    ++packets_;
    unsigned char header[adtsHeaderBytes];
    adtsHeader(header, codec_->extradata, packet.size);
    errno = 0;
    if (std::fwrite(header, 1, sizeof header, draftFile_) != sizeof header ||
        std::fwrite(packet.data, 1, size_t(packet.size), draftFile_) != size_t(packet.size))
        failSystem(AudioStep::write);
}

// The draft's frames, without their headers, with the times they had from the encoder.
void AacWriter::muxDraft() {
    errno = 0;
    ReadFile in{std::fopen(QFile::encodeName(draft_).constData(), "rbe")};
    if (!in.file) failSystem(AudioStep::read);
    openMuxer();
    const AVRational muxed = format_->streams[0]->time_base;
    auto irregular = irregular_.begin();
    long long pts = firstPts_;
    for (long long index = 0;; ++index) {
        unsigned char header[adtsHeaderBytes];
        errno = 0;
        const size_t got = std::fread(header, 1, sizeof header, in.file);
        // The draft may end only between frames, and with exactly as many as toDraft() counted.
        if (got == 0 && std::feof(in.file)) {
            if (index != packets_) fail(AudioStep::read, AVERROR_INVALIDDATA);
            break;
        }
        if (got != sizeof header) {
            if (std::ferror(in.file)) failSystem(AudioStep::read);
            fail(AudioStep::read, AVERROR_INVALIDDATA);
        }
        const int length = (header[3] & 3) << 11 | header[4] << 3 | header[5] >> 5;
        // The mask leaves out the MPEG version and CRC bits, so this checks the sync word and the
        // zero layer bits.
        if (header[0] != 0xFF || (header[1] & 0xF6) != 0xF0 || length <= adtsHeaderBytes || index >= packets_)
            fail(AudioStep::read, AVERROR_INVALIDDATA);
        int rc = av_new_packet(packet_, length - adtsHeaderBytes);
        if (rc < 0) fail(AudioStep::write, rc);
        if (std::fread(packet_->data, 1, size_t(packet_->size), in.file) != size_t(packet_->size)) {
            if (std::ferror(in.file)) failSystem(AudioStep::read);
            fail(AudioStep::read, AVERROR_INVALIDDATA);
        }
        long long duration = frameSize_;
        int flags = regularFlags_;
        // irregular_ was filled in packet order, so one iterator moving forward finds every entry.
        if (irregular != irregular_.end() && irregular->index == index) {
            pts = irregular->pts;
            duration = irregular->duration;
            flags = irregular->flags;
            ++irregular;
        }
        // AAC packets are not reordered, so decoding and presentation times are equal.
        packet_->pts = packet_->dts = pts;
        packet_->duration = duration;
        packet_->flags = flags;
        packet_->stream_index = 0;
        // The sum is kept in the encoder's time base, and only the packet's copy is rescaled, so
        // rounding does not build up over a long file.
        pts += duration;
        av_packet_rescale_ts(packet_, codec_->time_base, muxed);
        rc = av_interleaved_write_frame(format_, packet_);
        if (rc < 0) fail(AudioStep::write, rc);
    }
}

}  // namespace zelmor::audio
