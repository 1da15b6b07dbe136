#pragma once

#include <QString>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

struct sf_private_tag;

namespace zelmor {

namespace audio {
class AacWriter;
}

// Compresses a track while it is recorded: a worker follows the CAF file as its writer extends it
// and encodes what is new into the part file once a second, so that the stop has only the last
// second left. The CAF stays the crash-safe copy: the part file is a draft until the stop checks
// it and puts it in place, and any compression of the CAF starts it over (recovery after a crash
// compresses the CAF as always).
class TrackEncoder {
public:
    TrackEncoder(QString cafPath, QString partPath);
    ~TrackEncoder();  // stops the worker and drops an unfinished draft
    TrackEncoder(const TrackEncoder&) = delete;
    TrackEncoder& operator=(const TrackEncoder&) = delete;

    // Once the CAF is complete (its writer closed): encodes the rest and finishes the part file.
    // Returns the frames encoded; none when the part file holds no whole copy of the CAF (there
    // is no CAF, or the encoding failed on the way), so that the CAF is to be compressed anew.
    std::optional<long long> finish();

    // Encodes a whole CAF file into an AAC file at `target`; returns the frames read. Throws
    // ZelmorError.
    static long long encodeFile(const QString& cafPath, const QString& target);
    // The raw AAC that the encoding of a part file is written to until finish() makes the part
    // file from it: "me.part.m4a" -> "me.part.aac".
    static QString draftOf(const QString& partPath);
    // The frames a CAF file holds; none when it does not open as one.
    static std::optional<long long> framesOf(const QString& cafPath);

private:
    void run();
    void follow();  // encodes what the CAF holds beyond done_; throws ZelmorError
    void stopWorker();
    void discard();  // drops the writer and its draft

    const QString caf_;
    const QString part_;
    std::unique_ptr<audio::AacWriter> out_;
    long long done_ = 0;  // frames of the CAF encoded
    int rate_ = 0;
    int channels_ = 0;
    bool failed_ = false;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread worker_;  // last: it starts once the fields above exist
};

}  // namespace zelmor
