#pragma once

#include "JsonCodec.h"
#include "OutsideText.h"
#include "SpeakerRecords.h"
#include "SpeakersError.h"
#include "VoiceLibraryFile.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace zelmor::SpeakersKit {

// The label of the other side's speech that belongs to no diarized speaker.
inline const QString unsureSpeaker = QStringLiteral(u"Собеседник ?");

// --- Private files: compact JSON with sorted keys, written atomically, mode 0600. ---

// The bytes of a value in the private-file form. Throws std::invalid_argument for a number that
// JSON cannot hold.
QByteArray privateBytes(const nlohmann::json& value);
// Writes the bytes atomically with owner-only permissions. Throws std::system_error; the old file
// stays as it was.
void writePrivateBytes(const QByteArray& bytes, const QString& path);
// The largest a private file can be: a day-long call's analysis holds a few megabytes, a voice
// some four kilobytes. A larger file is damaged or hostile and is never read.
inline constexpr qint64 privateFileBound = qint64(64) << 20;
// The file's bytes; nullopt when nothing exists at the path. Throws the damaged-file error when
// something is there but cannot be read, or is larger than the bound.
std::optional<QByteArray> readPrivateBytes(const QString& path);
// "Файл повреждён или не читается: " + path.
SpeakersError damagedFile(const QString& path);
// "Не удалось записать файл " + path + ": он вышел бы больше…": bytes beyond the reader's bound.
SpeakersError tooLargeToWrite(const QString& path);

template <typename T>
void savePrivate(const T& value, const QString& path) {
    writePrivateBytes(privateBytes(codec::encode(value)), path);
}

// Nothing when no file or directory exists at the path; throws the damaged-file error when the
// file cannot be read or does not decode as T.
template <typename T>
std::optional<T> loadPrivate(const QString& path);

// The bytes of a private file read as T; throws the damaged-file error naming `path` when they
// do not decode.
template <typename T>
T decodePrivate(const QByteArray& bytes, const QString& path) {
    const nlohmann::json value = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (value.is_discarded()) throw damagedFile(path);
    try {
        return codec::decode<T>(value);
    } catch (const std::exception&) {
        throw damagedFile(path);
    }
}

template <typename T>
std::optional<T> loadPrivate(const QString& path) {
    const std::optional<QByteArray> bytes = readPrivateBytes(path);
    if (!bytes) return std::nullopt;
    return decodePrivate<T>(*bytes, path);
}

// --- Naming, merging and voice blending. ---

// A call's speakers and their voices, in its folder: a private file.
inline constexpr const char* callFileName = "speakers.json";

// The longest name a speaker may have, in user-perceived characters as people count them (and
// bounds::unitsPerCharacter UTF-16 units each): past any real name, short of one that would
// swell every file it is stored in. A name from outside is cut to it where it enters.
inline constexpr int longestName = int(bounds::name);

// Throws "Имя «…» занято приложением" for the empty name, names beginning "Собеседник" or
// "Говорящий", and "Я"; and for a name longer than longestName, nameLengthProblem's sentence.
void checkName(const QString& name);
// "Имя может быть не длиннее 100 знаков." for a name past longestName, else none: what a field
// says while the name typed into it is too long.
std::optional<QString> nameLengthProblem(const QString& name);

// The weight of a voice in a blend: its seconds, capped at 300.
double blendWeight(double seconds);

// Teaches the library file one voice under a name: a new entry, or a blend with the old one.
void storeVoice(const std::vector<float>& embedding, const QString& name, const VoiceLibraryFile& library, double seconds);

// Renames a speaker inside a report, merging into an existing voice of the new name.
void renameInReport(Report& report, const QString& from, const QString& to);

// The user names speaker `from` of a stored call: the library learns the voice and the call's
// analysis is renamed.
void nameSpeaker(const QString& callFolder, const VoiceLibraryFile& library, const QString& from, const QString& to);

// Speaker `from` of a call becomes part of `into`; with `forget`, the library forgets `from`.
void mergeSpeakers(const QString& callFolder, const VoiceLibraryFile& library, const QString& from, const QString& into,
                   bool forget);

// Clears the guess of one speaker of a call.
void dropGuess(const QString& callFolder, const QString& speaker);

// Stores a voice's embedding and seconds under a name, without checking the name.
void remember(const Voice& voice, const QString& name, const VoiceLibraryFile& library);

// The whole audio file as mono 32-bit float samples at 16 kHz. Throws the reader's AudioError.
std::vector<float> readSamples(const QString& audioFile);

}  // namespace zelmor::SpeakersKit

namespace zelmor {

// Unit length; an empty or all-zero embedding comes back unchanged. 32-bit arithmetic.
std::vector<float> normalize(std::vector<float> v);
// wa·a + wb·b over the common length, each product and sum rounded to 32 bits. Not normalised.
std::vector<float> blend(const std::vector<float>& a, const std::vector<float>& b, double wa, double wb);

}  // namespace zelmor
