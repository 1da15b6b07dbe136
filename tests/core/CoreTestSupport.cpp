#include "CoreTestSupport.h"

#include "CallLibrary.h"
#include "CallRecord.h"
#include "CallTrash.h"
#include "ModelStore.h"
#include "SpeakersKit.h"
#include "TrashedCall.h"
#include "ZelmorError.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QThreadPool>
#include <cstring>

namespace zelmor::test {

// The order is fixed: count, wait at the door, then fail by startFails, then by cancellation. The
// cancel check comes after the door because cancelStart() opens the door to let a held start run
// into it.
QCoro::Task<QString> StandInRecorder::start(Recorder::SystemAudio onSystemAudio, Recorder::SystemGap) {
    ++starts;
    // The local shared_ptr keeps the door alive across the wait, even if the test replaces
    // startDoor meanwhile.
    if (const std::shared_ptr<Door> door = startDoor) {
        QFuture<void> opened = door->future();
        co_await opened;
    }
    if (startFails) throw ZelmorError(*startFails);
    if (cancelled && !ignoresCancel) throw ZelmorError(QStringLiteral("cancelled"));
    // A new folder per start, one second apart, like the recorder names them.
    const QDateTime at = QDateTime::fromString(QStringLiteral("2026-03-01T10:00:00"), Qt::ISODate).addSecs(starts);
    // starts is already raised, so the first start makes 2026-03-01_10-00-01 and the second
    // 2026-03-01_10-00-02. Failed starts use up a second too.
    folder_ = ModelTest::makeCall(at.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")));
    onAudio_ = std::move(onSystemAudio);
    co_return QString(folder_);  // a copy: co_return of a member would move from it
}

void StandInRecorder::cancelStart() {
    cancelled = true;
    // With ignoresCancel the door stays shut, and the start can still succeed once the test opens
    // it.
    if (startDoor && !ignoresCancel) startDoor->open();
}

QCoro::Task<std::optional<QString>> StandInRecorder::stop() {
    ++stops;
    if (const std::shared_ptr<Door> door = stopDoor) {
        QFuture<void> opened = door->future();
        co_await opened;
    }
    // The callback and what it holds are dropped even when the stop then throws.
    onAudio_ = {};
    if (stopThrows) throw std::runtime_error("stop broke");
    co_return std::optional<QString>(stopWarning);
}

void StandInRecorder::writeMeta(const QString& fileName) { metaWrites << fileName; }

// Passes the samples on as 16 kHz mono buffers of a tenth of a second, the last one shorter: 4000
// samples go as 1600, 1600 and 800. start() must have stored the callback first.
void StandInRecorder::feedThem(const std::vector<float>& samples) {
    for (size_t at = 0; at < samples.size(); at += 1600) {
        const size_t n = std::min<size_t>(1600, samples.size() - at);
        audio::AudioBuffer b(16000, 1, int(n));
        std::memcpy(b.channel(0), samples.data() + at, n * sizeof(float));
        onAudio_(b);
    }
}

std::optional<CallStatus> StandInTranscriber::state(const QString& key) const {
    const auto it = states.find(key);
    return it == states.end() ? std::nullopt : std::optional<CallStatus>(it->second);
}

QCoro::Task<void> StandInTranscriber::summarize(QString folder) {
    summarized << folder;
    co_return;
}

QCoro::Task<QString> StandInTranscriber::ask(QString folder, QString question) {
    // Noted before the check below, so a question that fails is on record as well.
    asked << folder + QLatin1Char('|') + question;
    if (!answer) throw ZelmorError(QStringLiteral(u"Сначала скачай модель для саммари в разделе «Модели»."));
    co_return *answer;
}

namespace {

QTemporaryDir& sharedRoot() {
    // A local static is made at first use, so it exists in time for the initializer of rootSet.
    static QTemporaryDir dir;
    return dir;
}

// The library reads ZELMOR_HOME anew, but some of its paths are worked out once per process.
const bool rootSet = [] {
    qputenv("ZELMOR_HOME", QFile::encodeName(sharedRoot().path()));
    return true;
}();

}  // namespace

QString ModelTest::root() { return sharedRoot().path(); }


QString ModelTest::makeCall(const QString& name, const nlohmann::json& meta) {
    const QString folder = root() + QLatin1Char('/') + name;
    QDir().mkpath(folder);
    writeFile(folder + QStringLiteral("/meta.json"), QByteArray::fromStdString(meta.dump()));
    return folder;
}

void ModelTest::writeLibrary(const QStringList& names) {
    VoiceLibrary library;
    // Each name gets its own axis, counted from 1: the second name has axis(2), and axis(0) is not
    // given out.
    for (int i = 0; i < names.size(); ++i) library[names[i]] = Voice{axis(i + 1), 30, true, std::nullopt};
    SpeakersKit::savePrivate(library, root() + QStringLiteral("/voices.json"));
}

CallApp ModelTest::app(const QString& id, const QString& name, bool browser) { return CallApp{id, name, browser}; }

// The meeting begins one minute from now and ends 30 minutes later. The id and the series come
// from the title alone, so two meetings with the same title share both.
Meeting ModelTest::meeting(const QString& title, QStringList attendees, std::optional<QString> service) {
    Meeting m;
    m.id = QStringLiteral("cal/") + title;
    m.title = title;
    m.start = QDateTime::currentDateTime().addSecs(60);
    m.end = m.start.addSecs(1800);
    m.service = std::move(service);
    m.attendees = std::move(attendees);
    m.series = {QStringLiteral("series-") + title};
    return m;
}

void ModelTest::SetUp() {
    ASSERT_TRUE(rootSet && sharedRoot().isValid());
    QDir dir(root());
    for (const QString& entry : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        QFileInfo info(dir.filePath(entry));
        // A link to a folder is removed as a link; its target is left alone. The root itself
        // stays, since its path is fixed for the process.
        if (info.isDir() && !info.isSymLink()) QDir(info.filePath()).removeRecursively();
        else QFile::remove(info.filePath());
    }
    ASSERT_TRUE(scratch.isValid());
}

void ModelTest::TearDown() {
    // Every task of the model ends before the next test empties the root.
    if (model && recorder) {
        // A start or stop still held at its door could never finish, so both doors open before
        // quit() is run to its end.
        if (recorder->startDoor) recorder->startDoor->open();
        if (recorder->stopDoor) recorder->stopDoor->open();
        runTask(session().quit());
        model.reset();
    }
    // The recognizers' tasks hold their engines, which use the script.
    await([&] { return script.destroyed == 2 * liveMade; }, "the recognizers' engines");
    // A listing the model started on the pool counts on this fixture until it returns.
    QThreadPool::globalInstance()->waitForDone(60000);
}

void ModelTest::make(bool live) {
    model = std::make_unique<AppModel>(standIns(live));
    // The transcriber pointer is set only when the makeTranscriber factory runs, so it is asked
    // for here, before a test uses it.
    model->transcriber();
}

AppServices ModelTest::standIns(bool live) {
    AppServices s;
    // The settings come first because both stores below are built over them. The stores share one
    // folder and are told apart by the keys "model" and "llm".
    s.settings = std::make_unique<QSettings>(scratch.filePath(QStringLiteral("Zelmor.conf")), QSettings::IniFormat);
    s.models = std::make_unique<ModelStore>(scratch.filePath(QStringLiteral("models")), std::nullopt, QUrl(),
                                            QList<WhisperModel>{}, *s.settings, QStringLiteral("model"));
    s.llm = std::make_unique<ModelStore>(scratch.filePath(QStringLiteral("models")), std::nullopt, QUrl(), languageModels,
                                         *s.settings, QStringLiteral("llm"));
    auto rec = std::make_unique<StandInRecorder>(clock);
    // Taken before the move; the pointer is good only as long as the owner of the services keeps
    // the recorder. The same holds for the detector and the calendar.
    recorder = rec.get();
    s.recorder = std::move(rec);
    s.makeTranscriber = [this](ModelStore&, ModelStore&, const Settings&) -> std::unique_ptr<TranscriberService> {
        auto t = std::make_unique<StandInTranscriber>();
        transcriber = t.get();
        return t;
    };
    auto det = std::make_unique<StandInDetector>();
    detector = det.get();
    s.detector = std::move(det);
    auto cal = std::make_unique<StandInCalendar>();
    calendar = cal.get();
    s.calendar = std::move(cal);
    if (live) {
        s.makeLive = [this](VoiceLibrary library, std::set<QString> expected) {
            ++liveMade;
            // Copied before the move below can empty it.
            lastExpected = expected;
            return LiveSpeakers::create(std::move(library), std::move(expected), factoryFor(script));
        };
    } else {
        // Without live the model gets a null recognizer, and liveMade stays 0 for TearDown().
        s.makeLive = [](VoiceLibrary, std::set<QString>) { return std::shared_ptr<LiveSpeakers>(); };
    }
    s.listCalls = [this] {
        ++listings;
        // A listing set by the test replaces the real library; both kinds are counted.
        return listCalls ? listCalls() : CallLibrary::all();
    };
    s.listTrash = [] { return CallTrash::list(); };
    s.playSound = [this](const char* event) { sounds.push_back(event); };
    s.clock = [this] { return clock; };
    return s;
}

void ModelTest::startModel() {
    // The explicit reload runs to its end, so the test goes on with a finished listing.
    model->start();
    reload();
}

void ModelTest::reload() { runTask(model->reload()); }

CallRecord ModelTest::listed(const QString& id) {
    std::optional<CallRecord> found;
    const bool ok = waitUntil(
        [&] {
            for (const CallRecord& c : model->calls())
                if (c.id() == id) found = c;
            return found.has_value();
        },
        60000);
    // ASSERT macros need a function that returns void, so a call that never appears ends the test
    // by an exception.
    if (!ok) throw std::runtime_error("the call is not listed: " + id.toStdString());
    return *found;
}

void ModelTest::await(const std::function<bool()>& done, const char* what) {
    // A failed assertion leaves await() only; the caller goes on with its next line.
    ASSERT_TRUE(waitUntil(done, 60000)) << "waited too long for " << what;
}

void ModelTest::record(std::optional<CallApp> app, std::optional<Meeting> meeting) {
    model->startRecording(std::move(app), std::move(meeting));
    // Recording alone is not enough: the model must also have stopped being busy with the start.
    await([&] { return session().isRecording() && !session().isBusy(); }, "the recording");
}

void ModelTest::stopAndWait() {
    runTask(model->stop());
}

}  // namespace zelmor::test
