#pragma once

#include "DiarizationEngine.h"
#include "SpeakerRecords.h"
#include "VoiceLibraryFile.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QObject;
class QThread;

namespace zelmor {

// Listens to the other side of one call: diarizes blocks of its audio, tells the voices apart,
// compares them with the voice library and keeps what it learns in one Report.
//
// All state lives on the session's own thread and is touched only there, one operation at a time.
// Operations may be awaited from any thread that runs a Qt event loop; they resume there. While
// an operation waits for an engine, other operations run; each one's changes are made in one step
// after the engine has answered.
class SpeakerSession {
public:
    static constexpr int rate = 16000;  // Hz, mono 32-bit float, of all audio given to the session

    // The quick check's answer: who speaks now, and what to ask the user about it.
    struct WhoNow {
        std::optional<QString> name;
        std::optional<SpeakerEvent> event;
    };

    // Creates both engine instances (`diarizer`, then `quick`) with the default configuration.
    SpeakerSession(VoiceLibrary library, double threshold, bool askKnown, std::set<QString> expected,
                   const DiarizationEngineFactory& makeEngine);
    ~SpeakerSession();
    SpeakerSession(const SpeakerSession&) = delete;
    SpeakerSession& operator=(const SpeakerSession&) = delete;

    // A copy of the call's report.
    QCoro::Task<Report> report();
    // Prepares `diarizer`, then `quick`; the first failure is thrown unchanged.
    QCoro::Task<void> prepare();
    // Who speaks in these samples (the last seconds before `at`). Never throws.
    QCoro::Task<WhoNow> whoNow(std::vector<float> samples, double at);
    // Forgets the report's speakers that no segment names.
    QCoro::Task<void> dropUnheard();
    // Diarizes one block whose first sample is at `offset` seconds and adds it to the report.
    // No speech gives no events; other engine failures are thrown.
    QCoro::Task<std::vector<SpeakerEvent>> process(std::vector<float> samples, double offset);
    // The user refuses the guessed name of a speaker.
    QCoro::Task<void> deny(QString speaker);
    // The user names a speaker: the library file learns the voice at once. Throws SpeakersError
    // or the library write's error.
    QCoro::Task<void> rename(QString speaker, QString name, VoiceLibraryFile library);
    // Folds the whole call's voice of each name given in this session into the library file.
    QCoro::Task<void> improveNamed(VoiceLibraryFile library);

private:
    template <typename T, typename Work>
    QCoro::Task<T> onExecutor(Work work);

    QCoro::Task<void> prepareHere();
    QCoro::Task<WhoNow> whoNowHere(std::vector<float> samples, double at);
    QCoro::Task<std::vector<SpeakerEvent>> processHere(std::vector<float> samples, double offset);
    WhoNow quickAnswer(const std::vector<DiarizedSegment>& segments, size_t sampleCount, double at);
    std::vector<SpeakerEvent> addBlock(const std::vector<DiarizedSegment>& segments, double offset);
    // The steps of a block, one speaker of it at a time.
    struct Heard;
    struct Candidate {
        QString name;
        double distance = 0;
    };
    struct Labelled {
        QString label;
        std::optional<QString> reportGuess;  // the library name the label is asked about
    };
    static std::vector<Heard> longestFirst(const std::vector<DiarizedSegment>& segments, double offset);
    std::optional<Candidate> nearestVoice(const std::vector<float>& voice) const;
    std::optional<Candidate> nearestInReport(const std::vector<float>& voice) const;
    bool sure(const QString& name, double distance) const;
    Labelled labelOf(Heard& heard, std::vector<SpeakerEvent>& events);
    Labelled matched(const Candidate& voice, const Heard& heard, std::vector<SpeakerEvent>& events);
    void learn(Labelled labelled, const Heard& heard);
    void dropUnheardHere();
    void denyHere(const QString& speaker);
    void renameHere(const QString& speaker, const QString& name, const VoiceLibraryFile& library);
    void improveNamedHere(const VoiceLibraryFile& library);
    QString nextName();

    std::unique_ptr<QThread> thread_;
    QObject* executor_ = nullptr;  // lives on thread_

    std::unique_ptr<DiarizationEngine> diarizer_;
    std::unique_ptr<DiarizationEngine> quick_;
    std::set<QString> provisional_;
    std::map<QString, std::vector<Voice>> early_;
    double threshold_;
    VoiceLibrary library_;
    std::map<QString, Voice> session_;
    std::set<QString> used_;
    std::map<QString, QString> aliases_;
    bool askKnown_;
    std::set<QString> expected_;
    std::map<QString, std::optional<Voice>> namedHere_;
    Report report_;
};

}  // namespace zelmor
