#include "CallFinisher.h"

#include "AtomicFile.h"
#include "AudioError.h"
#include "CallFolder.h"
#include "FileLock.h"
#include "Json.h"
#include "MediaDecoder.h"
#include "Paths.h"
#include "RecordingLog.h"
#include "RegularFile.h"
#include "TrackEncoder.h"
#include "TrackWriter.h"
#include "ZelmorError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace zelmor::CallFinisher {

namespace {

// The most, in frames, that a compressed track's length may differ from its CAF's for it to count
// as a whole copy: under a quarter second, far beyond the encoder's priming and padding.
constexpr long long lengthTolerance = 11999;

// Removes what a compression of the track left unfinished: its part file and a live encoding's
// draft.
void removePartFiles(const QString& m4aPath) {
    QFile::remove(partPath(m4aPath));
    QFile::remove(TrackEncoder::draftOf(partPath(m4aPath)));
}

// Makes the bytes of a finished file durable before the file it replaces goes away.
void syncFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

nlohmann::json readObject(const QString& path) {
    const std::optional<QByteArray> bytes = readRegularFile(path, CallFolder::metadataBound);
    if (!bytes) return nlohmann::json::object();
    nlohmann::json parsed = nlohmann::json::parse(bytes->constBegin(), bytes->constEnd(), nullptr, false);
    // Moved, never copied: copying is recursive and a damaged file can be nested arbitrarily deep.
    if (!parsed.is_object()) return nlohmann::json::object();
    return parsed;
}

// The frames of audio in a file and its rate, or none when it does not open as audio. With
// `decodeAll` the frames are counted by decoding them, whatever the file states.
std::optional<std::pair<long long, int>> audioFrames(const QString& path, bool decodeAll = false) {
    if (!QFileInfo::exists(path)) return std::nullopt;
    try {
        audio::MediaDecoder decoder(path);
        long long frames = decodeAll ? -1 : decoder.lengthFrames();
        if (frames < 0) {
            std::vector<float> chunk(size_t(65536) * size_t(decoder.channels()));
            frames = 0;
            while (size_t got = decoder.read(chunk.data(), 65536)) frames += (long long)got;
        }
        return std::pair(frames, decoder.rate());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Seconds of audio in a file, or none when it does not open as audio.
std::optional<double> audioSeconds(const QString& path) {
    const auto frames = audioFrames(path);
    if (!frames) return std::nullopt;
    return double(frames->first) / frames->second;
}

// libsndfile pads the header of a CAF it writes to this size; audio only follows it.
constexpr qint64 cafHeaderBytes = 4096;

// Whether a track's CAF holds no audio at all: a recording on a full disk leaves the file
// empty, cut inside its header, or with a header and nothing after it.
bool holdsNoAudio(const QString& caf) {
    if (const std::optional<long long> frames = TrackEncoder::framesOf(caf)) return *frames == 0;
    const std::optional<QByteArray> bytes = readRegularFileAt(AT_FDCWD, QFile::encodeName(caf).constData(), Links::follow,
                                                              cafHeaderBytes);
    if (!bytes) return false;
    // Only what begins as a CAF header does: anything else may be worth keeping.
    return QByteArrayLiteral("caff").startsWith(bytes->left(4));
}

// A CAF whose track needs nothing from it any more: it holds no audio, or its M4A is in place
// and decodes to about its length (a stop or recovery cut off between the rename of the M4A and
// the removal of the CAF). It is removed with any part file of the track.
void dropDeadCaf(const QString& m4aPath) {
    const QString caf = TrackWriter::cafPathOf(m4aPath);
    if (!isRegularFile(caf)) return;
    bool dead = holdsNoAudio(caf);
    if (!dead && isRegularFile(m4aPath)) {
        const std::optional<long long> frames = TrackEncoder::framesOf(caf);
        const auto m4a = frames && *frames > 0 ? audioFrames(m4aPath, true) : std::nullopt;
        // The check that put the M4A in place.
        dead = m4a && m4a->second == TrackWriter::sampleRate && std::llabs(m4a->first - *frames) <= lengthTolerance;
    }
    if (!dead) return;
    removePartFiles(m4aPath);
    QFile::remove(caf);
}

// Temporary files of atomic writes that a crash cut off (in call folders, and in the root beside
// voices.json and task-edits.json); nothing else removes them. A minute keeps clear of any write
// still under way.
void removeLeftovers(const QString& folder, const QStringList& names) {
    const time_t before = ::time(nullptr) - 60;
    for (const QString& name : names) {
        if (name.indexOf(QStringLiteral(".tmp-")) <= 0) continue;
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
        struct stat st {};
        if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime < before) ::unlink(path.constData());
    }
}

// The bytes that finishing a call folder writes: the M4A file of each track that waits as CAF (at
// the encoder's 64 kbit/s a channel), and its metadata.
qint64 bytesToFinish(const QString& folder) {
    qint64 bytes = 0;
    for (const auto& [track, channels] : {std::pair{CallFolder::me.caf, 1}, std::pair{CallFolder::them.caf, 2}}) {
        const QString caf = folder + QLatin1Char('/') + QLatin1String(track);
        if (!isRegularFile(caf)) continue;
        const long long frames = TrackEncoder::framesOf(caf).value_or(QFileInfo(caf).size() / (2 * channels));
        bytes += qint64(double(frames) / TrackWriter::sampleRate * 8000.0 * channels) + 65536;
    }
    return bytes + 65536;
}

}  // namespace

QString partPath(const QString& m4aPath) {
    const QFileInfo info(m4aPath);
    return info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".part.m4a");
}

std::optional<QString> noRoomText(const QString& folder) {
    const qint64 free = QStorageInfo(folder).bytesAvailable();
    const qint64 missing = bytesToFinish(folder) - std::max<qint64>(free, 0);
    if (free < 0 || missing <= 0) return std::nullopt;
    const qint64 megabytes = std::max<qint64>(1, (missing + 1048575) / 1048576);
    return QStringLiteral(u"На диске не осталось места. Запись сохранена и будет дописана, когда место появится: "
                          u"нужно освободить ещё около %1 МБ.")
        .arg(megabytes);
}

void compress(const QString& m4aPath) {
    const QString caf = TrackWriter::cafPathOf(m4aPath);
    if (!QFileInfo::exists(caf)) return;
    removePartFiles(m4aPath);
    putInPlace(m4aPath, encodeAAC(caf, partPath(m4aPath)));
}

void putInPlace(const QString& m4aPath, long long frames) {
    const QString caf = TrackWriter::cafPathOf(m4aPath);
    const QString part = partPath(m4aPath);
    long long length = -1;
    try {
        audio::MediaDecoder decoder(part);
        length = decoder.lengthFrames();
    } catch (const audio::AudioError& e) {
        throw ZelmorError(QFileInfo(part).fileName() + QStringLiteral(" не читается: ") + QString::fromUtf8(e.what()));
    }
    const QString name = QFileInfo(m4aPath).fileName();
    if (frames < 1 || length < 0 || std::llabs(length - frames) > lengthTolerance)
        throw ZelmorError(name + QStringLiteral(" не сжался"));
    if (QFileInfo::exists(m4aPath)) throw ZelmorError(name + QStringLiteral(" уже есть"));
    syncFile(part);
    if (!QFile::rename(part, m4aPath))
        throw ZelmorError(QStringLiteral("Не удалось переименовать ") + QFileInfo(part).fileName() +
                          QStringLiteral(" в ") + name);
    syncFile(QFileInfo(m4aPath).path());
    if (!QFile::remove(caf)) throw ZelmorError(QStringLiteral("Не удалось удалить ") + QFileInfo(caf).fileName());
}

long long encodeAAC(const QString& cafPath, const QString& target) {
    return TrackEncoder::encodeFile(cafPath, target);
}

std::string metadataText(nlohmann::json meta) {
    std::string text = json::dump(meta, json::prettySortedEscaped);
    if (qint64(text.size()) <= CallFolder::metadataBound) return text;
    static const std::set<std::string> own{"started_at",
                                           "duration_sec",
                                           "tracks",
                                           "recovered",
                                           std::string(CallFolder::me.stem) + "_offset_sec",
                                           std::string(CallFolder::them.stem) + "_offset_sec"};
    for (auto it = meta.begin(); it != meta.end();) it = own.count(it.key()) ? std::next(it) : meta.erase(it);
    logLine(recordingLog(), QStringLiteral(u"метаданные звонка вышли бы больше %1 байт: записаны без ключей приложения")
                .arg(CallFolder::metadataBound));
    return json::dump(meta, json::prettySortedEscaped);
}

int recoverInterrupted() {
    const QDir root(paths::recordingsRoot());
    if (!root.exists()) return 0;
    int count = 0;
    const QStringList entries = root.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    removeLeftovers(root.path(), entries);
    for (const QString& entry : entries) {
        const QString folder = root.filePath(entry);
        const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
        removeLeftovers(folder, names);
        // A track not compressed yet, or a recording cut off after both compressions. A CAF and
        // recording.json only appear once their recording is registered, so this sees every
        // running one.
        const bool uncompressed = std::any_of(names.begin(), names.end(), [](const QString& n) { return n.endsWith(QStringLiteral(".caf")); });
        const bool cutOff = names.contains(QLatin1String(CallFolder::recordingName)) &&
                            !names.contains(QLatin1String(CallFolder::metaName));
        if (!(uncompressed || cutOff)) continue;
        FileLock lock;
        if (lock.take(CallFolder::lockPath(folder)) == FileLock::Outcome::held) continue;
        // Nobody records here: the lock file goes with this pass, whatever it leaves.
        struct Unlock {
            FileLock& lock;
            ~Unlock() { lock.release(true); }
        } unlock{lock};

        for (const CallFolder::Track& track : {CallFolder::me, CallFolder::them}) {
            dropDeadCaf(folder + QLatin1Char('/') + QLatin1String(track.m4a));
            try {
                compress(folder + QLatin1Char('/') + QLatin1String(track.m4a));
            } catch (const std::exception& e) {
                logLine(recordingLog(), entry + QLatin1Char('/') + QLatin1String(track.stem) + QStringLiteral(": ") +
                        QString::fromUtf8(e.what()));
            }
        }
        const QString recording = folder + QLatin1Char('/') + QLatin1String(CallFolder::recordingName);
        const QString metaPath = folder + QLatin1Char('/') + QLatin1String(CallFolder::metaName);
        if (QFileInfo::exists(metaPath)) {
            QFile::remove(recording);
            continue;
        }
        nlohmann::json meta = readObject(recording);
        std::optional<double> longest;
        for (const CallFolder::Track& track : {CallFolder::me, CallFolder::them})
            if (auto seconds = audioSeconds(folder + QLatin1Char('/') + QLatin1String(track.m4a)))
                longest = std::max(longest.value_or(0.0), *seconds);
        if (!longest) continue;
        meta["duration_sec"] = *longest;
        meta["recovered"] = true;
        std::string text;
        try {
            text = metadataText(std::move(meta));
        } catch (const std::exception& e) {
            // A damaged recording.json keeps the folder as it is; the tracks stay.
            logLine(recordingLog(), QStringLiteral("восстановление ") + entry + QStringLiteral(": ") + QString::fromUtf8(e.what()));
            continue;
        }
        if (!writeFileAtomically(metaPath, QByteArray::fromStdString(text))) continue;
        ++count;
        QFile::remove(recording);
    }
    return count;
}

}  // namespace zelmor::CallFinisher
