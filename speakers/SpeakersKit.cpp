/*
 * Keeps the voices and names of a call's speakers in step between two stores: the call's own
 * report file and the voice library shared by calls. The operations on a call load its whole
 * report, change it in memory and write it back as their last step on that file, after any change
 * to the library. A voice is an embedding with the seconds it was heard; when two voices fall
 * under one name, their embeddings are summed by weight, scaled back to unit length, and their
 * seconds added.
 */
#include "SpeakersKit.h"

#include "AtomicFile.h"
#include "Json.h"
#include "MediaDecoder.h"
#include "RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

namespace zelmor {

// Scales a vector to length 1: {3, 4} has the square sum 25, so it becomes {0.6, 0.8}.
std::vector<float> normalize(std::vector<float> v) {
    if (v.empty()) return v;
    float s = 0;
    for (const float x : v) s += x * x;
    // Written as a negation so that a NaN sum is caught along with zero; such a vector comes back
    // as it was instead of being divided.
    if (!(s > 0)) return v;
    const float root = std::sqrt(s);
    for (float& x : v) x = x / root;
    return v;
}

// The weights need not add up to 1, because callers here normalize the result. Inputs of different
// lengths are cut to the shorter one.
std::vector<float> blend(const std::vector<float>& a, const std::vector<float>& b, double wa, double wb) {
    const float fa = float(wa);
    const float fb = float(wb);
    const size_t n = std::min(a.size(), b.size());
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) {
        const float pa = fa * a[i];
        const float pb = fb * b[i];
        out[i] = pa + pb;
    }
    return out;
}

namespace SpeakersKit {

namespace {

QString callFilePath(const QString& folder) { return QDir(folder).filePath(QLatin1String(callFileName)); }

// A prefix test, so numbered labels such as "Говорящий 3" are caught too, and so is any longer
// name that begins with these words.
bool startsWithReserved(const QString& name) {
    return name.startsWith(QStringLiteral(u"Собеседник")) || name.startsWith(QStringLiteral(u"Говорящий"));
}

}  // namespace

QByteArray privateBytes(const nlohmann::json& value) {
    return QByteArray::fromStdString(json::dump(value, json::Style{false, true, true}));
}

void writePrivateBytes(const QByteArray& bytes, const QString& path) {
    // Never a file that its reader would refuse.
    if (bytes.size() > privateFileBound) throw tooLargeToWrite(path);
    // The mode goes on before the rename, so the content is never readable by others.
    errno = 0;
    // errno was cleared above, so a nonzero value here comes from this write and not from an
    // earlier call; if the failure left none, EIO stands in.
    if (!writeFileAtomically(path, bytes, 0600)) {
        const int code = errno ? errno : EIO;
        throw std::system_error(code, std::generic_category(), "Не удалось записать " + path.toStdString());
    }
}

// A missing file is an ordinary empty answer, while one that exists but can't be read throws, so
// callers can tell "nothing saved yet" from "saved but lost".
std::optional<QByteArray> readPrivateBytes(const QString& path) {
    if (!QFileInfo::exists(path)) return std::nullopt;
    std::optional<QByteArray> bytes = readRegularFile(path, privateFileBound);
    if (!bytes) throw damagedFile(path);
    return bytes;
}

SpeakersError damagedFile(const QString& path) {
    return SpeakersError(QStringLiteral(u"Файл повреждён или не читается: ") + path);
}

SpeakersError tooLargeToWrite(const QString& path) {
    return SpeakersError(QStringLiteral(u"Не удалось записать файл ") + path +
                         QStringLiteral(u": он вышел бы больше, чем бывает у настоящего звонка"));
}

// "Я" is refused only as the whole name, so "Яна" passes, whereas the automatic labels are refused
// by prefix.
void checkName(const QString& name) {
    if (name.isEmpty() || startsWithReserved(name) || name == QStringLiteral(u"Я"))
        throw SpeakersError(QStringLiteral(u"Имя «") + name + QStringLiteral(u"» занято приложением"));
    if (const std::optional<QString> problem = nameLengthProblem(name)) throw SpeakersError(*problem);
}

std::optional<QString> nameLengthProblem(const QString& name) {
    if (withinBound(name, longestName)) return std::nullopt;
    return QStringLiteral(u"Имя может быть не длиннее %1 знаков.").arg(longestName);
}

// The cap keeps a long-known voice able to adapt: one with 4000 seconds behind it still weighs
// 300, so a new 100-second voice gets a quarter of the sum. Only the weight is capped; the stored
// seconds keep growing.
double blendWeight(double seconds) { return std::min(seconds, 300.0); }

// Doesn't check the name, so callers must do it where the name comes from outside. The entry is
// built anew, which means a guess held by the old one is not carried over.
void storeVoice(const std::vector<float>& embedding, const QString& name, const VoiceLibraryFile& library, double seconds) {
    library.change([&](std::optional<VoiceLibrary>& voices) {
        if (!voices) voices.emplace();
        Voice entry;
        if (const auto old = voices->find(name); old != voices->end()) {
            entry.embedding = normalize(
                blend(old->second.embedding, embedding, blendWeight(old->second.seconds), blendWeight(seconds)));
            entry.seconds = old->second.seconds + seconds;
        } else {
            entry.embedding = embedding;
            entry.seconds = seconds;
        }
        entry.known = true;
        (*voices)[name] = std::move(entry);
        return true;
    });
}

void renameInReport(Report& report, const QString& from, const QString& to) {
    // Without this exit the entry would be erased and put back as known, losing its guess.
    if (from == to) return;
    const auto moved = report.speakers.find(from);
    if (moved == report.speakers.end()) return;
    // Copied first, since erasing the entry invalidates the iterator.
    const Voice removed = moved->second;
    report.speakers.erase(moved);
    Voice entry;
    if (const auto target = report.speakers.find(to); target != report.speakers.end()) {
        entry.embedding = normalize(blend(target->second.embedding, removed.embedding,
                                          blendWeight(target->second.seconds), blendWeight(removed.seconds)));
        entry.seconds = target->second.seconds + removed.seconds;
    } else {
        entry.embedding = removed.embedding;
        entry.seconds = removed.seconds;
    }
    entry.known = true;
    report.speakers[to] = std::move(entry);
    for (Segment& s : report.segments)
        if (s.speaker == from) s.speaker = to;
}

void nameSpeaker(const QString& callFolder, const VoiceLibraryFile& library, const QString& from, const QString& to) {
    const QString file = callFilePath(callFolder);
    std::optional<Report> loaded = loadPrivate<Report>(file);
    if (!loaded) throw SpeakersError(QStringLiteral(u"Сначала запусти: zelmor-speakers diarize ") + callFolder);
    Report report = std::move(*loaded);
    const auto voice = report.speakers.find(from);
    if (voice == report.speakers.end()) {
        QStringList labels;  // std::map keeps them in ascending order already
        for (const auto& [label, v] : report.speakers) labels.append(label);
        throw SpeakersError(QStringLiteral(u"В записи нет «") + from + QStringLiteral(u"». Есть: ") +
                            labels.join(QStringLiteral(", ")));
    }
    // Checked before anything is written, so a refused name leaves both the library and the report
    // untouched.
    checkName(to);
    // Must come before the rename, which erases the entry that this iterator points to. If the
    // library can't be changed, the exception leaves the report file with the old label, and the
    // naming can be tried again.
    storeVoice(voice->second.embedding, to, library, voice->second.seconds);
    renameInReport(report, from, to);
    savePrivate(report, file);
}

void mergeSpeakers(const QString& callFolder, const VoiceLibraryFile& library, const QString& from, const QString& into,
                   bool forget) {
    const QString file = callFilePath(callFolder);
    // A call without a report is no error here: the merge is skipped and the library can still
    // forget the name.
    if (std::optional<Report> loaded = loadPrivate<Report>(file)) {
        Report report = std::move(*loaded);
        std::optional<Voice> moved;
        if (const auto it = report.speakers.find(from); it != report.speakers.end()) {
            moved = it->second;
            report.speakers.erase(it);
        }
        if (moved) {
            bool storable = true;
            try {
                checkName(into);
            } catch (const SpeakersError&) {
                storable = false;  // an automatic label: the library has no place for it
            }
            // Stands outside the try, so a failure to store is passed on and not mistaken for an
            // unsuitable name.
            if (storable) storeVoice(moved->embedding, into, library, moved->seconds);
            if (const auto target = report.speakers.find(into); target != report.speakers.end()) {
                Voice& t = target->second;
                t.embedding = normalize(blend(t.embedding, moved->embedding, blendWeight(t.seconds),
                                              blendWeight(moved->seconds)));
                t.seconds = t.seconds + moved->seconds;
                // A known speaker has no need of a guess; an unknown one keeps its own and takes
                // the moved voice's only if it had none.
                if (t.known) t.guess.reset();
                else if (!t.guess) t.guess = moved->guess;
            } else {
                // With no such speaker yet, the voice moves whole, keeping its known mark and
                // guess.
                report.speakers[into] = *moved;
            }
        }
        // Runs even if the report had no voice for the old label, so segments that still carry it
        // are moved as well.
        for (Segment& s : report.segments)
            if (s.speaker == from) s.speaker = into;
        savePrivate(report, file);
    }
    if (forget) {
        // The left side guards against an absent library, and the result tells whether an entry
        // was really removed.
        library.change([&](std::optional<VoiceLibrary>& voices) { return voices && voices->erase(from) > 0; });
    }
}

// A missing report or speaker is passed over silently, and nothing is written then.
void dropGuess(const QString& callFolder, const QString& speaker) {
    const QString file = callFilePath(callFolder);
    std::optional<Report> report = loadPrivate<Report>(file);
    if (!report) return;
    const auto it = report->speakers.find(speaker);
    if (it == report->speakers.end()) return;
    it->second.guess.reset();
    savePrivate(*report, file);
}

void remember(const Voice& voice, const QString& name, const VoiceLibraryFile& library) {
    storeVoice(voice.embedding, name, library, voice.seconds);
}

std::vector<float> readSamples(const QString& audioFile) {
    audio::MediaDecoder decoder(audioFile, 16000, 1);
    std::vector<float> samples;
    // Only saves reallocations; the loop below runs until the decoder returns 0, whatever length
    // was announced.
    if (decoder.lengthFrames() > 0) samples.reserve(size_t(decoder.lengthFrames()));
    std::vector<float> chunk(16000);
    while (const size_t n = decoder.read(chunk.data(), chunk.size())) samples.insert(samples.end(), chunk.begin(), chunk.begin() + long(n));
    return samples;
}

}  // namespace SpeakersKit

}  // namespace zelmor
