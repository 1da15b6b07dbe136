#pragma once

#include "CallFolder.h"
#include "Helpers.h"
#include "SpeakerRecords.h"

#include <QByteArray>
#include <QString>
#include <QCoro/QCoroTask>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zelmor {

// Turns the two tracks of one recorded call into its transcript: each track that holds sound is
// decoded, handed to zelmor-whisper, split into phrases, cleaned, given its speakers, and the
// call folder gets me.txt, them.txt, transcript.md and transcript.json.
//
// A value made per job. Paths are absolute.
class WhisperJob {
public:
    using Progress = std::function<void(double)>;
    using Samples = std::vector<int16_t>;  // 16 kHz, mono
    using Levels = std::vector<double>;    // dB per 100 ms window

    static constexpr int sampleRate = 16000;
    static constexpr int windowSamples = 1600;
    // A window at or above this level (dBFS) may hold speech; a track quiet below it until then
    // has its lead-in cut, a phrase over windows all below it is the model talking to nothing, and
    // the language is detected from the windows above it.
    static constexpr double speechLevelDb = -45.0;

    WhisperJob(QString folder, QString model, QString language);

    QString folder;    // the call folder
    QString model;     // the speech-to-text model file
    QString language;  // "ru", "en", … or "auto" (detected per track)

    // One phrase of the transcript: seconds from the start of the call.
    struct Phrase {
        double start = 0;
        double end = 0;
        QString speaker;
        QString text;
        bool operator==(const Phrase&) const = default;
    };
    // A phrase before it has a speaker, in the time of the audio the helper was given.
    struct RawPhrase {
        double start = 0;
        double end = 0;
        QString text;
        bool operator==(const RawPhrase&) const = default;
    };

    struct Track {
        QString label;  // the user's label for "me"; the other side's track label for "them"
        CallFolder::Track files;
    };
    // Processing order; it also decides ties in the final sort.
    static const std::array<Track, 2> trackLabels;

    struct SpeakerPlan {
        std::vector<zelmor::Segment> segments;  // empty unless two or more voices
        QString fallback;
        bool transcribe = true;
    };

    // One segment of the helper's output; texts are the exact bytes it wrote.
    struct Token {
        QByteArray text;
        qint64 at = -1;  // hundredths of a second; -1: no token times
    };
    struct Segment {
        double start = 0;  // seconds
        double end = 0;
        QByteArray text;
        std::vector<Token> tokens;
    };

    struct Trimmed {
        Samples samples;
        Levels levels;
        int removed = 0;  // windows cut off the front
    };

    // The initial prompt for a language code, if it has one.
    static std::optional<QString> prompt(const QString& language);
    // The alignment preset for a model file, by its file name; empty for none.
    static QString preset(const QString& modelPath);

    // The whole pipeline; throws the first failure (ZelmorError, SpeakersError). The job is copied
    // into the task, so the task may outlive this object.
    QCoro::Task<void> run() const;
    // The same, reporting progress from 0 to 1. The handler is called on the job's thread (track
    // starts, the end) and on a helper thread (progress lines): a handler that touches the user
    // interface moves to the main thread itself.
    QCoro::Task<void> runWithProgress(Progress progress) const;

    // From the folder's speakers.json; throws SpeakersError when it exists but does not read.
    SpeakerPlan speakerPlan() const;
    // One readable track through the helper; phrases in the track's own time. `progress` empty:
    // the run without progress.
    QCoro::Task<std::vector<RawPhrase>> transcribeTrack(Samples samples, int index, int count,
                                                        Progress progress = {}) const;
    // The references must stay valid until the task ends.
    QCoro::Task<QString> detectLanguage(const Samples& samples, const Levels& levels, QString tempFolder) const;
    void writeTranscript(const std::vector<Phrase>& phrases) const;

    // Audio preparation.
    // The whole file as 16 kHz mono 16-bit samples, channels averaged. Throws ZelmorError.
    static Samples decodeTrack(const QString& path);
    static Levels windowLevels(const Samples& samples);
    // nullopt: no window reaches speechLevelDb.
    static std::optional<Trimmed> trimLeadIn(Samples samples, Levels levels);
    // The 44-byte WAV header and the samples. Throws ZelmorError past the 32-bit size limit.
    static QByteArray wavData(const Samples& samples);

    // Phrases from the helper's output.
    static std::vector<Segment> readResult(const QString& path);
    static bool isHallucination(const QString& text);
    static std::vector<RawPhrase> segmentPhrases(const QByteArray& text, const std::vector<Token>& tokens,
                                                 double start, double end);
    static QString cleanText(const QString& text);
    static QString speakerByOverlap(const std::vector<zelmor::Segment>& segments, const QString& fallback,
                                    double start, double end);
    static void sortPhrases(std::vector<Phrase>& phrases);

private:
    static QCoro::Task<void> pipeline(WhisperJob job, Progress progress);
};

}  // namespace zelmor
