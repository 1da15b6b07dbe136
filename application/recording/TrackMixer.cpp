/*
 * Mixes a call's two tracks into one two-channel stream, read piece by piece or exported as M4A.
 * open() places each readable track on a common timeline by its offset from the metadata. read()
 * moves a single frame position along that timeline and lets each decoder catch up with it, so
 * seek() only has to set the position. An export opens a mixer of its own and leaves the position
 * of others alone. Nothing here locks, so calls on one mixer must not overlap.
 */
#include "TrackMixer.h"

#include "AacWriter.h"
#include "AtomicFile.h"
#include "AudioError.h"
#include "Background.h"
#include "CallFolder.h"
#include "MediaDecoder.h"
#include "RegularFile.h"
#include "ZelmorError.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace zelmor {

namespace {

// A missing key, a value that is no number, and a negative or non-finite one all count as 0, so no
// track starts before the timeline does.
double offsetOf(const nlohmann::json& meta, const char* key) {
    const auto it = meta.find(key);
    if (it == meta.end() || !it->is_number()) return 0;
    const double v = it->get<double>();
    return std::isfinite(v) && v > 0 ? v : 0;
}

}  // namespace

TrackMixer::~TrackMixer() = default;

std::unique_ptr<TrackMixer> TrackMixer::open(const QString& folder) {
    nlohmann::json meta = nlohmann::json::object();
    const QString metaPath = folder + QLatin1Char('/') + QLatin1String(CallFolder::metaName);
    if (const std::optional<QByteArray> bytes = readRegularFile(metaPath)) {
        // Parsing without exceptions gives a discarded value on bad JSON, which is no object: the
        // tracks then both start at 0 and the mix still opens.
        auto parsed = nlohmann::json::parse(bytes->constBegin(), bytes->constEnd(), nullptr, false);
        if (parsed.is_object()) meta = std::move(parsed);
    }
    std::unique_ptr<TrackMixer> mixer(new TrackMixer);
    const std::pair<const char*, const char*> names[] = {{CallFolder::me.m4a, "me_offset_sec"},
                                                          {CallFolder::them.m4a, "them_offset_sec"}};
    for (const auto& [file, key] : names) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(file);
        if (!QFileInfo::exists(path)) continue;
        try {
            // Opened only to learn the file's channel count. A mono file is then decoded as mono
            // and doubled while mixing; one with more channels than the mix is asked for in the
            // mix's count.
            auto probe = std::make_unique<audio::MediaDecoder>(path);
            const int ch = std::min(probe->fileChannels(), channels);
            Track t;
            t.decoder = std::make_unique<audio::MediaDecoder>(path, rate, ch);
            t.length = t.decoder->lengthFrames();
            if (t.length < 0) {  // no stated length: count it
                std::vector<float> chunk(size_t(65536) * size_t(ch));
                t.length = 0;
                while (size_t got = t.decoder->read(chunk.data(), 65536)) t.length += int64_t(got);
                // Counting has run the decoder to its end, so it goes back to the first frame.
                t.decoder->seek(0);
            }
            t.start = std::llround(offsetOf(meta, key) * rate);
            // The mix lasts until the end of the track that ends last, offset included.
            mixer->length_ = std::max(mixer->length_, t.start + t.length);
            mixer->tracks_.push_back(std::move(t));
        } catch (const std::exception&) {
            // An unreadable track is left out of the mix.
        }
    }
    if (mixer->tracks_.empty()) return nullptr;
    return mixer;
}

size_t TrackMixer::read(float* out, size_t frames) {
    const int64_t left = length_ - position_;
    if (left <= 0) return 0;
    const size_t n = size_t(std::min<int64_t>(left, int64_t(frames)));
    // Tracks are added onto this silence, so whatever no track covers, before a late start or
    // after an early end, stays silent.
    std::fill(out, out + n * channels, 0.0f);
    const int64_t from = position_;
    const int64_t to = position_ + int64_t(n);
    for (Track& t : tracks_) {
        // The part of the request this track covers, in frames of the timeline. For a request of
        // 1000 to 2000 and a track of 300 frames starting at 1500, a is 1500 and b is 1800: the
        // decoder is asked for its frames from 0, and they land 500 frames into the output.
        const int64_t a = std::max(from, t.start);
        const int64_t b = std::min(to, t.start + t.length);
        if (a >= b) continue;
        const int ch = t.decoder->channels();
        scratch_.resize(size_t(b - a) * size_t(ch));
        size_t got = 0;
        try {
            // Reads that follow one another find the decoder in place and skip the seek; it is
            // needed after a jump or a failed read.
            if (t.decoder->position() != a - t.start) t.decoder->seek(a - t.start);
            // The decoder may give less than asked, so it is asked again until the stretch is full
            // or it returns 0.
            while (got < size_t(b - a)) {
                const size_t r = t.decoder->read(scratch_.data() + got * size_t(ch), size_t(b - a) - got);
                if (r == 0) break;
                got += r;
            }
        } catch (const std::exception&) {
            // A damaged stretch, or one that cannot be reached, plays as silence; the next read
            // tries again from where it is asked for.
        }
        // `got` outlives the try block, so frames decoded before a failure are still mixed.
        float* dst = out + size_t(a - from) * channels;
        for (size_t i = 0; i < got; ++i) {
            if (ch == 1) {
                dst[i * 2] += scratch_[i];
                dst[i * 2 + 1] += scratch_[i];
            } else {
                dst[i * 2] += scratch_[i * 2];
                dst[i * 2 + 1] += scratch_[i * 2 + 1];
            }
        }
    }
    // Two loud tracks can add up beyond full scale: 0.8 and 0.6 make 1.4, which is cut to 1.0. It
    // is done after all tracks are in, as cutting earlier would change the sum.
    for (size_t i = 0; i < n * channels; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
    // Moves on by the full n even if a track gave less, so a damaged track does not shift the
    // other in time.
    position_ = to;
    return n;
}

void TrackMixer::seek(double seconds) {
    // A time before the start becomes frame 0; one past the end becomes length_, where read()
    // returns 0.
    position_ = std::clamp<int64_t>(std::llround(seconds * rate), 0, length_);
    // Each track seeks itself to the frame it is next asked for.
}

void TrackMixer::exportM4A(const QString& folder, const QString& destination) {
    auto mixer = open(folder);
    if (!mixer) throw ZelmorError(QStringLiteral("Нет аудио"));
    const QString name = QFileInfo(destination).fileName();
    // The encoder writes to the temporary path, and commit() is reached only once finish() has
    // succeeded, so a failed encoding is never committed to the destination.
    AtomicFile file(destination, ".m4a");
    if (!file.isOpen()) throw ZelmorError(QStringLiteral("Не удалось записать ") + name);
    try {
        audio::AacWriter out(file.temporaryPath(), rate, channels, 128000);
        std::vector<float> chunk(size_t(65536) * channels);
        while (size_t got = mixer->read(chunk.data(), 65536)) out.write(chunk.data(), got);
        out.finish();
    } catch (const audio::AudioError& e) {
        throw ZelmorError(QStringLiteral("Не удалось записать ") + name + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
    if (!file.commit()) throw ZelmorError(QStringLiteral("Не удалось записать ") + name);
}

QCoro::Task<void> TrackMixer::exportAudio(QString folder, QString destination) {
    // The job holds its own copies of both paths, so it does not depend on the coroutine's
    // parameters while it runs in the background.
    auto job = [folder, destination] { exportM4A(folder, destination); };
    QCoro::Task<void> task = inBackground(std::move(job));
    co_await std::move(task);
}

}  // namespace zelmor
