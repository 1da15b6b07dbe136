#include "Recorder.h"

#include "AtomicFile.h"
#include "AudioError.h"
#include "Background.h"
#include "CallFinisher.h"
#include "CallFolder.h"
#include "ErrorText.h"
#include "EventSounds.h"
#include "FileLock.h"
#include "HostClock.h"
#include "Json.h"
#include "Paths.h"
#include "PulseCapture.h"
#include "RecordingLog.h"
#include "RegularFile.h"
#include "SoundErrorText.h"
#include "SystemAudioTap.h"
#include "TestSource.h"
#include "TextHelpers.h"
#include "TrackEncoder.h"
#include "TrackWriter.h"
#include "ZelmorError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QStorageInfo>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <future>
#include <malloc.h>
#include <pulse/def.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace zelmor {

namespace {

const QString micRefused = QStringLiteral(
    "Нет доступа к микрофону: звуковой сервер отказал. Проверь настройки конфиденциальности рабочего стола или правила "
    "доступа звукового сервера (PulseAudio или PipeWire).");
const QString micMissingText = QStringLiteral("Микрофон недоступен");

// Makes the recordings root, when it is missing, for this user only: calls are private. The
// folders above it are made as any others.
bool makeRoot(const QString& root) {
    const QString path = QDir::cleanPath(root);
    if (QFileInfo(path).isDir()) return true;
    QDir().mkpath(QFileInfo(path).path());
    return (::mkdir(QFile::encodeName(path).constData(), 0700) == 0 || errno == EEXIST) && QFileInfo(path).isDir();
}

// Lost time up to this is a glitch nobody misses in a call; beyond it the user must know.
constexpr double lossWarningSeconds = 3.0;

struct TrackLoss {
    QString name;
    double seconds = 0;
    QString reason;
};

// The time a closed writer's track holds padding in place of the call, when it is worth a warning;
// `dropped` of its holes are sound the server dropped while the program did not read it. A track
// that never got a file has a warning of its own.
std::optional<TrackLoss> lossOf(const TrackWriter& writer, double dropped) {
    if (!writer.firstArrival()) return std::nullopt;
    const TrackWriter::Losses lost = writer.losses();
    const double seconds = lost.holes + lost.failed;
    if (seconds <= lossWarningSeconds) return std::nullopt;
    QString reason = QStringLiteral("звук не поступал");
    if (lost.failed >= lost.holes) {
        if (auto error = writer.lastError(); error && !error->isEmpty()) reason = error->at(0).toLower() + error->mid(1);
    } else if (dropped >= lost.holes / 2) {
        reason = QStringLiteral(u"программа не отвечала, и звуковой сервер не удержал звук");
    }
    // The user knows the tracks by what they hold, not by their files.
    const bool mic = QFileInfo(writer.url()).baseName() == QLatin1String(CallFolder::me.stem);
    const QString name = mic ? QStringLiteral(u"микрофон") : QStringLiteral(u"собеседники");
    return TrackLoss{name, seconds, reason};
}

// "Часть записи потеряна: микрофон — 6 с, собеседники — 6 с (на диске не осталось места)."
QString lossWarning(const std::vector<TrackLoss>& losses) {
    const bool oneReason = std::all_of(losses.begin(), losses.end(), [&](const TrackLoss& l) { return l.reason == losses[0].reason; });
    QStringList parts;
    for (const TrackLoss& l : losses) {
        QString part = l.name + QStringLiteral(" — ") + QString::number(std::lround(l.seconds)) + QStringLiteral(" с");
        if (!oneReason) part += QStringLiteral(" (") + l.reason + QLatin1Char(')');
        parts << part;
    }
    QString text = QStringLiteral("Часть записи потеряна: ") + parts.join(QStringLiteral(", "));
    if (oneReason) text += QStringLiteral(" (") + losses[0].reason + QLatin1Char(')');
    return text + QLatin1Char('.');
}

// The stop's line of a track for the log: its format and what its writer put into it.
QString trackLine(const TrackWriter& writer) {
    const TrackWriter::Totals totals = writer.totals();
    return QStringLiteral(u"дорожка %1: %2, %3 Гц, каналов: %4, записано кадров: %5 (%6 с), из них тишины: %7, "
                          u"добавлено по часам: %8, выброшено по часам: %9, потеряно при ошибках записи: %10")
        .arg(QFileInfo(writer.url()).completeBaseName(), QString::fromUtf8(TrackWriter::sampleFormat))
        .arg(TrackWriter::sampleRate)
        .arg(writer.channels())
        .arg(totals.written)
        .arg(QString::number(double(totals.written) / TrackWriter::sampleRate, 'f', 3))
        .arg(totals.padded)
        .arg(totals.added)
        .arg(totals.dropped)
        .arg(totals.lost);
}

using Writers = std::array<std::shared_ptr<TrackWriter>, 2>;

// Closes a track and puts in place what its encoder made while it was recorded, or compresses
// its CAF anew; the warning for the user, if any.
std::optional<QString> finishTrack(const std::shared_ptr<TrackWriter>& writer, TrackEncoder* encoder) {
    std::optional<QString> warning;
    if (!writer) return warning;
    writer->close();
    try {
        const std::optional<long long> frames = encoder ? encoder->finish() : std::nullopt;
        if (frames) {
            CallFinisher::putInPlace(writer->url(), *frames);
        } else {
            CallFinisher::compress(writer->url());
        }
    } catch (const std::exception& e) {
        // Thrown on the thread of `them` too: the stop must go on to meta.json whatever failed.
        warning = QStringLiteral("Дорожка осталась несжатой: ") + soundFailureText(e);
    }
    if (!writer->firstArrival())
        if (auto error = writer->lastError())
            warning = QFileInfo(writer->url()).fileName() + QStringLiteral(" не записалась: ") + *error;
    return warning;
}

// Both tracks at once, `me` on this thread; a later warning replaces an earlier one, `me` first.
std::optional<QString> finishTracks(const Writers& writers, std::array<std::unique_ptr<TrackEncoder>, 2> encoders) {
    std::future<std::optional<QString>> them = std::async(std::launch::async, finishTrack, writers[1], encoders[1].get());
    std::optional<QString> warning = finishTrack(writers[0], encoders[0].get());
    if (auto later = them.get()) warning = later;
    return warning;
}

std::vector<TrackLoss> lossesOf(const Writers& writers, const std::array<double, 2>& dropped) {
    std::vector<TrackLoss> losses;
    for (int i = 0; i < 2; ++i)
        if (writers[i])
            if (auto loss = lossOf(*writers[i], dropped[i])) losses.push_back(*loss);
    return losses;
}

// What the tracks hold on the call's time line: the end of the one that ends last.
std::optional<double> heldSeconds(const Writers& writers, double startTime) {
    std::optional<double> held;
    for (const auto& writer : writers)
        if (writer)
            if (const auto first = writer->firstArrival())
                held = std::max(held.value_or(0.0), std::max(0.0, *first - startTime) +
                                                        double(writer->totals().written) / TrackWriter::sampleRate);
    return held;
}

// The notice of a call that is kept uncompressed for want of room, if that is so.
std::optional<QString> noRoomText(const Writers& writers, const QString& folder) {
    const bool waiting =
        std::any_of(writers.begin(), writers.end(), [](const auto& w) { return w && isRegularFile(w->cafPath()); });
    return waiting ? CallFinisher::noRoomText(folder) : std::nullopt;
}

}  // namespace

Recorder::Recorder(WallClock wallClock, QObject* parent)
    : QObject(parent),
      wallClock_(wallClock ? std::move(wallClock) : WallClock([] { return QDateTime::currentDateTime(); })) {
    // A thread of its own, kept: on the shared pool a start waited behind whatever the
    // transcription and the call list had queued there.
    thread_.setMaxThreadCount(1);
    thread_.setExpiryTimeout(-1);
}

Recorder::~Recorder() {
    thread_.waitForDone();
    if (test_) test_->stop();
    micQueue_.sync([this] {
        micOn_ = false;
        stopMic();
    });
    if (systemTap_) systemTap_->stop();
}

QCoro::Task<QString> Recorder::start(SystemAudio onSystemAudio, SystemGap onSystemGap) {
    auto job = [this, a = std::move(onSystemAudio), g = std::move(onSystemGap)] { return startNow(a, g); };
    QCoro::Task<QString> task = inBackground(std::move(job), &thread_);
    co_return co_await std::move(task);
}

QCoro::Task<std::optional<QString>> Recorder::stop() {
    auto job = [this] { return stopNow(); };
    QCoro::Task<std::optional<QString>> task = inBackground(std::move(job), &thread_);
    co_return co_await std::move(task);
}

QString Recorder::startNow(SystemAudio onSystemAudio, SystemGap onSystemGap) {
    std::lock_guard op(opLock_);
    // The step under way, for the log: the user's message alone does not say where it failed.
    startStage_ = QStringLiteral(u"папка записи");
    try {
        throwIfCancelled();
        if (auto test = TestSource::fromEnvironment()) {
            prepare(onSystemAudio, onSystemGap);
            startTest(std::move(test));
        } else {
            // No permission prompt exists here: access counts as granted until the server refuses
            // the microphone's stream (see startMic).
            prepare(onSystemAudio, onSystemGap);
            startDevices();
        }
    } catch (...) {
        logLine(recordingLog(), QStringLiteral(u"запись не началась (%1): %2").arg(startStage_, errorText(std::current_exception())));
        throw;
    }
    return folder();
}

void Recorder::startTest(std::unique_ptr<TestSource> test) {
    std::shared_ptr<TrackWriter> me, them;
    {
        std::lock_guard lock(mutex_);
        me = micWriter_;
        them = sysWriter_;
    }
    test_ = std::move(test);
    test_->start([me, them](TestSource::Side side, const audio::AudioBuffer& buffer, double time) {
        (side == TestSource::Side::me ? me : them)->write(buffer, time);
    });
}

void Recorder::startDevices() {
    std::shared_ptr<TrackWriter> me, them;
    {
        std::lock_guard lock(mutex_);
        me = micWriter_;
        them = sysWriter_;
    }
    try {
        startStage_ = QStringLiteral(u"звук системы");
        auto tap = std::make_unique<SystemAudioTap>();
        tap->start([them](const audio::AudioBuffer& buffer, double time) { them->write(buffer, time); });
        systemTap_ = std::move(tap);
        throwIfCancelled();
        startStage_ = QStringLiteral(u"микрофон");
        micQueue_.sync([&] {
            micOn_ = true;
            micDropped_ = 0;
            micChosen_.clear();
            startMic(me, true);
        });
        startStage_ = QStringLiteral(u"проверка потоков");
        confirmStart();
    } catch (...) {
        stopSequence();
        // A call folder that holds nothing but its metadata would be listed as a call of no
        // length; one that got sound before the failure keeps it.
        dropIfEmpty(me, them);
        throw;
    }
}

// The start is confirmed as soon as both streams run. An output that is suspended or plays
// nothing, and a monitor that hands on its sound in long blocks (an output that only players with
// long buffers use), give their first sound only later: that wait is the track's offset on the
// call's clock, not a fault. A stream that the server took away again at once is one.
void Recorder::confirmStart() {
    throwIfCancelled();
    bool micRuns = false;
    micQueue_.sync([&] { micRuns = engine_ && engine_->running(); });
    const bool tapRuns = systemTap_ && systemTap_->running();
    QStringList failed;
    if (!micRuns) failed << QStringLiteral(u"микрофона");
    if (!tapRuns) failed << QStringLiteral(u"собеседников");
    if (failed.isEmpty()) return;
    std::lock_guard lock(mutex_);
    startNotice_ = QStringLiteral(u"Запись идёт, но звук ") + failed.join(QStringLiteral(u" и ")) +
                   QStringLiteral(u" ещё не поступает: начало может не записаться.");
    logLine(recordingLog(), *startNotice_);
}

std::optional<QString> Recorder::startNotice() const {
    std::lock_guard lock(mutex_);
    return startNotice_;
}

void Recorder::cancelStart() {
    cancelled_ = true;
    audio::PulseCapture::stopAll();
}

void Recorder::throwIfCancelled() const {
    if (cancelled_) throw ZelmorError(QStringLiteral("Запись не началась: программа закрывается."));
}

void Recorder::dropIfEmpty(const std::shared_ptr<TrackWriter>& me, const std::shared_ptr<TrackWriter>& them) {
    for (const auto& writer : {me, them})
        if (writer && writer->firstArrival()) return;
    std::lock_guard lock(mutex_);
    if (folder_.isEmpty()) return;
    for (const char* name : {CallFolder::metaName, CallFolder::recordingName})
        QFile::remove(folder_ + QLatin1Char('/') + QLatin1String(name));
    // Only an empty folder goes: whatever else is in it stays with it.
    if (::rmdir(QFile::encodeName(folder_).constData()) == 0) folder_.clear();
}

void Recorder::prepare(const SystemAudio& onSystemAudio, const SystemGap& onSystemGap) {
    // A name that is taken (a recording started within the same second, or a folder from a clock
    // set back) is never reused: the next free second names this call, so no call's metadata or
    // tracks are ever written over.
    const QString root = paths::recordingsRoot();
    const QDateTime now = wallClock_();
    const bool rootMade = makeRoot(root);
    QString path;
    bool made = false;
    for (int later = 0;; ++later) {
        path = root + QLatin1Char('/') + now.addSecs(later).toString(QLatin1String(CallFolder::nameFormat));
        if (!rootMade) break;
        made = ::mkdir(QFile::encodeName(path).constData(), 0700) == 0;
        if (made || errno != EEXIST) break;
    }
    if (!made) throw ZelmorError(QStringLiteral("Не удалось создать папку записи ") + path);
    // Before any track exists: a recovery, of this copy or another, passes over a locked folder.
    if (folderLock_.take(CallFolder::lockPath(path)) != FileLock::Outcome::taken)
        logLine(recordingLog(), QStringLiteral(u"папка записи не заперта: ") + path);

    auto me = std::make_shared<TrackWriter>(path + QLatin1Char('/') + QLatin1String(CallFolder::me.m4a), 1);
    auto them = std::make_shared<TrackWriter>(path + QLatin1Char('/') + QLatin1String(CallFolder::them.m4a), 2);
    // recording.json is written once more as soon as both tracks have their offsets: a disk that
    // fills before the application model's first periodic write must not cost a recovered call
    // its time line. Written on the recorder's thread, never inside a writer's lock.
    auto withAudio = std::make_shared<std::atomic<int>>(0);
    auto firstBuffer = [this, withAudio, weak = std::weak_ptr<TrackWriter>(me), seen = false]() mutable {
        if (seen) return;
        seen = true;
        if (withAudio->fetch_add(1) + 1 == 2)
            QMetaObject::invokeMethod(this, [this, weak] { writeFirstMeta(weak); }, Qt::QueuedConnection);
    };
    me->onAudio = [this, firstBuffer](const audio::AudioBuffer& b) mutable {
        meter_.feed(LevelMeter::Channel::me, LevelMeter::rms(b));
        firstBuffer();
    };
    them->onAudio = [this, onSystemAudio, firstBuffer](const audio::AudioBuffer& b) mutable {
        // Our own event sounds reach the output the tap records; they are not the other side.
        meter_.feed(LevelMeter::Channel::them, LevelMeter::rms(b), sounds::sounding(audio::hostClockNow()));
        if (onSystemAudio) onSystemAudio(b);
        firstBuffer();
    };
    if (onSystemGap) them->onPadding = onSystemGap;
    meter_.reset();

    // Each track is compressed while it is recorded; the stop has only its last second left.
    micEncoder_ = std::make_unique<TrackEncoder>(me->cafPath(), CallFinisher::partPath(me->url()));
    sysEncoder_ = std::make_unique<TrackEncoder>(them->cafPath(), CallFinisher::partPath(them->url()));

    std::lock_guard lock(mutex_);
    micWriter_ = std::move(me);
    sysWriter_ = std::move(them);
    folder_ = path;
    startNotice_.reset();
    startTime_ = audio::hostClockNow();
    startDate_ = now;
}

std::optional<QString> Recorder::stopNow() {
    std::lock_guard op(opLock_);
    std::shared_ptr<TrackWriter> me, them;
    {
        // A second stop finds nothing to stop and must not rewrite meta.json without the offsets.
        std::lock_guard lock(mutex_);
        if (!micWriter_ && !sysWriter_) return std::nullopt;
        me = micWriter_;
        them = sysWriter_;
    }
    std::optional<QString> warning = stopSequence();
    // The quit came before any sound: nothing of this call is worth keeping.
    if (cancelled_) dropIfEmpty(me, them);
    return warning;
}

std::optional<QString> Recorder::stopSequence() {
    const Stopped stopped = stopSources();
    Writers writers;
    double startTime = 0;
    {
        std::lock_guard lock(mutex_);
        writers = {micWriter_, sysWriter_};
        startTime = startTime_;
    }
    // A microphone that went and never came back: its track keeps the call's time to the end,
    // and the stop tells the silence as lost.
    if (stopped.micGone && writers[0]) writers[0]->padTo(stopped.at);
    std::optional<QString> warning = finishTracks(writers, {std::move(micEncoder_), std::move(sysEncoder_)});
    for (const auto& writer : writers)
        if (writer) logLine(recordingLog(), trackLine(*writer));
    // Making the M4A files held an index of the whole call on each track's thread; the allocator
    // keeps freed memory for reuse unless asked to give it back.
    ::malloc_trim(0);
    // Lost time comes first: the other warnings keep what was recorded for a later attempt.
    const std::vector<TrackLoss> losses = lossesOf(writers, stopped.dropped);
    if (!losses.empty()) warning = lossWarning(losses) + (warning ? QLatin1Char(' ') + *warning : QString());

    std::lock_guard meta(metaLock_);
    // recording.json is the only metadata until meta.json is there.
    const QString path = folder();
    if (writeMetaNow(QLatin1String(CallFolder::metaName), heldSeconds(writers, startTime)))
        QFile::remove(path + QLatin1Char('/') + QLatin1String(CallFolder::recordingName));
    // A disk too full to finish the call: it is kept as it is, and finished when there is room
    // (at the next launch, or when the user asks). What was lost while recording is said first.
    if (std::optional<QString> full = noRoomText(writers, path))
        warning = losses.empty() ? *full : lossWarning(losses) + QLatin1Char(' ') + *full;
    std::lock_guard lock(mutex_);
    micWriter_.reset();
    sysWriter_.reset();
    folderLock_.release(true);
    return warning;
}

Recorder::Stopped Recorder::stopSources() {
    Stopped stopped;
    stopped.at = audio::hostClockNow();
    if (test_) {
        test_->stop();
        test_.reset();
    }
    micQueue_.sync([&] {
        stopped.micGone = micOn_ && (!engine_ || !engine_->running() || engine_->held());
        micOn_ = false;
        stopMic();
        stopped.dropped[0] = micDropped_;
    });
    if (systemTap_) {
        systemTap_->stop();
        stopped.dropped[1] = systemTap_->dropped();
        systemTap_.reset();
    }
    return stopped;
}

void Recorder::writeFirstMeta(const std::weak_ptr<TrackWriter>& writer) {
    std::lock_guard meta(metaLock_);
    {
        // Not after the stop, nor into the next recording.
        std::lock_guard lock(mutex_);
        const std::shared_ptr<TrackWriter> current = writer.lock();
        if (!current || current != micWriter_) return;
    }
    writeMetaNow(QLatin1String(CallFolder::recordingName));
}

bool Recorder::writeMeta(const QString& fileName) {
    std::lock_guard meta(metaLock_);
    return writeMetaNow(fileName);
}

bool Recorder::writeMetaNow(const QString& fileName, std::optional<double> held) {
    nlohmann::json meta = nlohmann::json::object();
    QString path;
    {
        std::lock_guard lock(mutex_);
        if (folder_.isEmpty()) return false;
        path = folder_ + QLatin1Char('/') + fileName;
        meta["started_at"] = startDate_.toUTC().toString(Qt::ISODate).toStdString();
        const double recorded = audio::hostClockNow() - startTime_;
        meta["duration_sec"] = held && *held < recorded - lossWarningSeconds ? *held : recorded;
        meta["tracks"] = {{CallFolder::me.stem, std::string(CallFolder::me.m4a) + " (микрофон)"},
                          {CallFolder::them.stem, std::string(CallFolder::them.m4a) + " (звук системы)"}};
        for (auto it = startKeys_.begin(); it != startKeys_.end(); ++it) meta[it.key()] = it.value();
        const std::pair<const char*, TrackWriter*> tracks[] = {{"me_offset_sec", micWriter_.get()},
                                                               {"them_offset_sec", sysWriter_.get()}};
        for (const auto& [key, writer] : tracks)
            if (writer)
                if (auto first = writer->firstArrival()) meta[key] = std::max(0.0, *first - startTime_);
    }
    try {
        const std::string text = CallFinisher::metadataText(std::move(meta));
        return writeFileAtomically(path, QByteArray::fromStdString(text));
    } catch (const std::exception&) {
        // A metadata file that cannot be written leaves the previous one in place.
        return false;
    }
}

std::optional<QString> Recorder::writeProblem() const {
    std::shared_ptr<TrackWriter> writers[2];
    QString path;
    {
        std::lock_guard lock(mutex_);
        writers[0] = micWriter_;
        writers[1] = sysWriter_;
        path = folder_;
    }
    std::optional<QString> error;
    for (const auto& writer : writers)
        if (writer && writer->failing() && (error = writer->lastError())) break;
    if (!error || path.isEmpty()) return std::nullopt;
    // The disk by the name the desktop shows; where the mounts cannot be seen (a container), by
    // the folder. Its free room from the folder itself.
    const QStorageInfo disk(path);
    const QString name = disk.isValid() && !disk.displayName().isEmpty() ? disk.displayName() : paths::recordingsRoot();
    struct statvfs fs {};
    const qint64 free =
        ::statvfs(QFile::encodeName(path).constData(), &fs) == 0 ? qint64(fs.f_bavail * fs.f_frsize) : 0;
    const QString reason = error->isEmpty() ? *error : error->at(0).toLower() + error->mid(1);
    return QStringLiteral(u"Звонок не записывается на диск «%1» (свободно %2): %3. Разговор идёт дальше: запись "
                          u"продолжится сама, как только диск её примет.")
        .arg(name, fileSizeText(free), reason);
}

void Recorder::setStartKeys(const CallStartKeys& keys) {
    nlohmann::json written = keys.json();
    std::lock_guard lock(mutex_);
    startKeys_ = std::move(written);
}

QString Recorder::folder() const {
    std::lock_guard lock(mutex_);
    return folder_;
}

// --- microphone engine, always on the mic queue ---

void Recorder::startMic(const std::shared_ptr<TrackWriter>& writer, bool recordingStarts) {
    auto engine = std::make_shared<audio::PulseCapture>();
    audio::CaptureOptions options;
    // The track's own channel count, mixed by the server: its buffer then lasts longest.
    options.channels = 1;
    options.threadName = "zelmor.mic-io";
    options.streamName = "Zelmor: микрофон";
    // An output's monitor is the user's microphone only when chosen: the default source when the
    // recording starts (a test desktop's, or a loopback made on purpose), or one the user picks
    // during the call. The one the server falls back to when the microphone is unplugged would put
    // the other side in the user's track.
    options.avoidMonitors = true;
    options.defaultIsChosen = recordingStarts;
    options.chosenMonitors = micChosen_;
    std::weak_ptr<audio::PulseCapture> weak = engine;
    try {
        engine->start(
            options, [writer](const audio::AudioBuffer& buffer, double time) { writer->write(buffer, time); },
            [this, weak, seen = 0.0](audio::CaptureEvent event, const std::string& device) mutable {
                qCDebug(recordingLog).noquote() << QStringLiteral(u"микрофон: ") + captureEventText(event, device);
                // The engine is stopped before the recorder goes, so `this` is alive here.
                if (event == audio::CaptureEvent::Held || event == audio::CaptureEvent::Released)
                    micHeld(event == audio::CaptureEvent::Held, device);
                auto e = weak.lock();
                if (!e) return;
                if (event == audio::CaptureEvent::Overflow) {
                    const double lost = e->dropped() - seen;
                    seen += lost;
                    logLine(recordingLog(), QStringLiteral(u"микрофон: ") + droppedText(lost));
                    micQueue_.async([this, lost] { micDropped_ += lost; });
                    return;
                }
                engineChanged(weak, e->rate(), e->channels());
            });
    } catch (const audio::AudioError& e) {
        // The server's own reason too: the user's sentence below names none.
        if (recordingStarts)
            startStage_ = QStringLiteral(u"микрофон, %1: %2").arg(QString::fromUtf8(audio::stepWord(e.step)), QString::fromUtf8(e.what()));
        if (e.code == PA_ERR_ACCESS) throw ZelmorError(micRefused);
        if (e.step == audio::AudioStep::format) throw ZelmorError(micMissingText);
        throw ZelmorError(QString::fromUtf8(e.what()));
    }
    if (engine->rate() <= 0 || engine->channels() <= 0) {
        engine->stop();
        throw ZelmorError(micMissingText);
    }
    micChosen_ = engine->chosenMonitors();
    micAbsent_ = false;
    logLine(recordingLog(), QStringLiteral(u"микрофон: поток открыт на ") +
                                openedOnText(engine->deviceName(), engine->openedDescription(), engine->rate(),
                                             engine->channels()));
    micHeld(engine->held(), engine->deviceName());
    engine_ = std::move(engine);
}

void Recorder::micHeld(bool held, const std::string& device) {
    if (micHeld_.exchange(held) == held) return;
    const QString name = QString::fromStdString(device);
    logLine(recordingLog(), held ? QString(QStringLiteral(u"микрофона нет: звуковой сервер даёт вместо него монитор вывода ") + name +
                           QStringLiteral(u", пишу тишину, пока микрофон не вернётся"))
                 : QString(QStringLiteral(u"микрофон снова есть: ") + name));
}

void Recorder::stopMic() {
    if (engine_) {
        micChosen_ = engine_->chosenMonitors();
        engine_->stop();
        engine_.reset();
    }
}

void Recorder::checkMic() {
    micQueue_.async([this] { watchMic(); });
}

// A stream that still hands on sound is not the fault, whatever kept its track from growing (a
// write that failed): reopening it would throw away what the server holds for it.
void Recorder::watchMic() {
    const double now = audio::hostClockNow();
    if (!micOn_ || now - micRetryAt_ <= micRetrySeconds) return;
    if (engine_ && engine_->running() && now - engine_->lastRead() < micRetrySeconds) return;
    reconnectMic();
}

// Called on the engine's thread; decides 0.3 s later on the mic queue, when the change has settled.
void Recorder::engineChanged(const std::weak_ptr<audio::PulseCapture>& engine, int rate, int channels) {
    micQueue_.asyncAfter(0.3, [this, engine, rate, channels] {
        auto e = engine.lock();
        if (!e || e != engine_) return;  // replaced meanwhile
        if (e->running() && e->rate() == rate && e->channels() == channels) return;
        if (!e->running()) micLostAt_ = audio::hostClockNow();
        reconnectMic();
    });
}

void Recorder::reconnectMic(bool quiet) {
    std::shared_ptr<TrackWriter> writer;
    {
        std::lock_guard lock(mutex_);
        writer = micWriter_;
    }
    if (!micOn_ || !writer) return;
    micRetryAt_ = audio::hostClockNow();
    stopMic();
    try {
        startMic(writer, false);
        if (!engine_->held()) logLine(recordingLog(), QStringLiteral("микрофон переподключён"));
    } catch (const ZelmorError& e) {
        if (!quiet) logLine(recordingLog(), QStringLiteral("микрофон не открылся: ") + e.message);
        micAbsent_ = e.message == micMissingText;
        // Tried again soon while a lost server is likely to come back; a restart by the watch
        // meanwhile makes this one do nothing.
        if (audio::hostClockNow() - micLostAt_ < micQuickFor)
            micQueue_.asyncAfter(micQuickRetry, [this] {
                if (!engine_) reconnectMic(true);
            });
    }
}

}  // namespace zelmor
