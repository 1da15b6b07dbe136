#include "AppModel.h"

#include "Background.h"
#include "CallLibrary.h"
#include "CallTrash.h"
#include "ErrorText.h"
#include "ModelStore.h"
#include "Paths.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPointer>
#include <mutex>

namespace zelmor {

struct AppModel::Anchor {
    std::mutex mutex;
    AppModel* model = nullptr;
};

namespace {

const QString keyAutoTranscribe = QStringLiteral("autoTranscribe");
const QString keyDetectCalls = QStringLiteral("detectCalls");
const QString keyShowIdleIsland = QStringLiteral("showIdleIsland");
const QString keyLanguage = QStringLiteral("language");

// A list read off the main thread; an unreadable recordings root or trash reads as empty.
template <typename T>
QCoro::Task<std::vector<T>> readList(std::function<std::vector<T>()> list) {
    try {
        QCoro::Task<std::vector<T>> reading = inBackground(std::move(list));
        std::vector<T> read = co_await std::move(reading);  // named: g++ 12 destroys an unnamed result twice
        co_return read;
    } catch (...) {
        co_return std::vector<T>();
    }
}

QVariantMap statusMap(const CallStatus& s) {
    return {{QStringLiteral("kind"), s.kindName()},
            {QStringLiteral("percent"), s.percent},
            {QStringLiteral("message"), s.message}};
}

}  // namespace

AppModel::AppModel(AppServices services, QObject* parent)
    : QObject(parent),
      settings_(std::move(services.settings)),
      models_(std::move(services.models)),
      llm_(std::move(services.llm)),
      recorder_(std::move(services.recorder)),
      makeTranscriber_(std::move(services.makeTranscriber)),
      detector_(std::move(services.detector)),
      calendar_(std::move(services.calendar)),
      makeLive_(std::move(services.makeLive)),
      listCalls_(std::move(services.listCalls)),
      listTrash_(std::move(services.listTrash)),
      playSound_(std::move(services.playSound)),
      clock_(std::move(services.clock)),
      anchor_(std::make_shared<Anchor>()) {
    anchor_->model = this;
    startThread_.setMaxThreadCount(1);
    startedAt_ = lastThem_ = clock_();
    timer_.setInterval(200);
    connect(&timer_, &QTimer::timeout, this, &AppModel::tick);
    promptTimer_.setSingleShot(true);
    // A coarse timer may end a prompt up to a twentieth early, before its deadline.
    promptTimer_.setTimerType(Qt::PreciseTimer);
    connect(&promptTimer_, &QTimer::timeout, this, [this] { promptExpired(promptFor_); });
    // Participants follow what they are made of.
    connect(this, &AppModel::heardChanged, this, &AppModel::participantsChanged);
    connect(this, &AppModel::attendeesChanged, this, &AppModel::participantsChanged);
}

AppModel::~AppModel() {
    std::lock_guard lock(anchor_->mutex);
    anchor_->model = nullptr;
}

void AppModel::post(const std::shared_ptr<Anchor>& anchor, std::function<void(AppModel&)> job) {
    std::lock_guard lock(anchor->mutex);
    if (AppModel* model = anchor->model)
        QMetaObject::invokeMethod(model, [model, job = std::move(job)] { job(*model); }, Qt::QueuedConnection);
}

// --- Settings. ---

bool AppModel::autoTranscribe() const { return settings_->value(keyAutoTranscribe, true).toBool(); }
bool AppModel::detectCalls() const { return settings_->value(keyDetectCalls, true).toBool(); }
bool AppModel::showIdleIsland() const { return settings_->value(keyShowIdleIsland, true).toBool(); }
QString AppModel::language() const { return settings_->value(keyLanguage, QStringLiteral("ru")).toString(); }

void AppModel::setAutoTranscribe(bool on) {
    const bool changed = on != autoTranscribe();
    settings_->setValue(keyAutoTranscribe, on);
    if (changed) Q_EMIT autoTranscribeChanged();
}

void AppModel::setDetectCalls(bool on) {
    const bool changed = on != detectCalls();
    settings_->setValue(keyDetectCalls, on);
    if (changed) Q_EMIT detectCallsChanged();
}

void AppModel::setShowIdleIsland(bool on) {
    const bool changed = on != showIdleIsland();
    settings_->setValue(keyShowIdleIsland, on);
    if (changed) Q_EMIT showIdleIslandChanged();
}

void AppModel::setLanguage(const QString& language) {
    const bool changed = language != this->language();
    settings_->setValue(keyLanguage, language);
    if (changed) Q_EMIT languageChanged();
}

// --- Services and start-up. ---

TranscriberService& AppModel::transcriber() {
    if (!transcriber_) transcriber_ = makeTranscriber_(*models_, *llm_);
    return *transcriber_;
}

void AppModel::start() {
    const QPointer<AppModel> self(this);
    transcriber().setOnFinish([self] {
        if (self) self->startReload();
    });
    detector_->setCallbacks(
        [self](const CallApp& app) {
            if (self) self->callAppStarted(app);
        },
        [self](const CallApp& app) {
            if (self) self->callAppEnded(app);
        });
    calendar_->setOnSoon([self](const Meeting& meeting) {
        if (self) self->meetingSoon(meeting);
    });
    detector_->start();
    calendar_->start();
    startReload();
    schedulePurge();
}

void AppModel::startReload() { reload(); }  // nobody awaits it

QCoro::Task<void> AppModel::reload() {
    const quint64 mine = ++reloads_;
    const QPointer<AppModel> self(this);
    QCoro::Task<std::vector<CallRecord>> readingCalls = readList(listCalls_);
    std::vector<CallRecord> calls = co_await std::move(readingCalls);
    if (!self) co_return;
    if (mine == reloads_) assign(calls_, std::move(calls), &AppModel::callsChanged);
    QCoro::Task<std::vector<TrashedCall>> readingTrash = readList(listTrash_);
    std::vector<TrashedCall> trash = co_await std::move(readingTrash);
    if (!self) co_return;
    if (mine == reloads_) assign(trash_, std::move(trash), &AppModel::trashChanged);
}

void AppModel::schedulePurge() {
    purge();
    purgeTimer_.setInterval(86'400'000);
    connect(&purgeTimer_, &QTimer::timeout, this, [this] { purge(); });
    purgeTimer_.start();
}

QCoro::Task<void> AppModel::purge() {
    const QPointer<AppModel> self(this);
    try {
        QCoro::Task<void> purging = inBackground([] { CallTrash::purge(QDateTime::currentDateTime()); });
        co_await std::move(purging);
    } catch (...) {
        // The purge logs its own failures.
    }
    if (self) startReload();
}

// --- List operations of the user. ---

void AppModel::deleteCall(const CallRecord& call) {
    const QString key = call.id();
    const std::optional<CallStatus> state = transcriber().state(key);
    if (isFinishing(key) || (state && (state->kind == CallStatus::Kind::working || state->kind == CallStatus::Kind::queued))) {
        setNotice(QStringLiteral(u"Звонок ещё расшифровывается, удали его чуть позже"));
        return;
    }
    if (transcriber().isSummarizing(key)) {
        setNotice(QStringLiteral(u"Итоги ещё считаются, удали звонок чуть позже"));
        return;
    }
    try {
        CallTrash::move(call.url);
        setNotice(QStringLiteral(u"«") + call.title + QStringLiteral(u"» в корзине, его можно восстановить"));
    } catch (...) {
        setNotice(QStringLiteral(u"Не удалил: ") + errorText(std::current_exception()));
    }
    startReload();
}

void AppModel::restore(const TrashedCall& call) {
    try {
        CallTrash::restore(call.call.url);
        setNotice(std::nullopt);
    } catch (...) {
        setNotice(QStringLiteral(u"Не восстановил: ") + errorText(std::current_exception()));
    }
    startReload();
}

void AppModel::erase(const std::vector<TrashedCall>& calls) {
    setNotice(std::nullopt);
    for (const TrashedCall& call : calls) {
        try {
            CallTrash::erase(call.call.url);
        } catch (...) {
            setNotice(QStringLiteral(u"Не удалил: ") + errorText(std::current_exception()));
        }
    }
    startReload();
}

void AppModel::rename(const CallRecord& call, const QString& title) {
    try {
        CallLibrary::rename(call.url, title);
    } catch (...) {
        setNotice(QStringLiteral(u"Не переименовал: ") + errorText(std::current_exception()));
    }
    startReload();
}

bool AppModel::isFinishing(const QString& key) const {
    return std::any_of(finishes_.begin(), finishes_.end(), [&](const auto& f) { return f->key == key; });
}

QCoro::Task<void> AppModel::finishUnfinished(QString folder) {
    const QPointer<AppModel> self(this);
    RecorderService* recorder = recorder_.get();
    QCoro::Task<std::optional<QString>> finishing = inBackground([recorder, folder]() -> std::optional<QString> {
        recorder->recoverInterrupted();
        const std::optional<CallRecord> call = CallRecord::read(folder);
        if (!call || !call->unfinished) return std::nullopt;
        return Recorder::noRoomText(folder).value_or(QStringLiteral(u"Запись пока не дописалась, она сохранена как есть"));
    });
    const std::optional<QString> left = co_await std::move(finishing);
    if (!self) co_return;
    setNotice(left ? *left : QStringLiteral(u"Запись дописана"));
    startReload();
}

CallStatus AppModel::status(const CallRecord& call) {
    if (call.unfinished) return CallStatus::unfinished();
    if (const std::optional<CallStatus> state = transcriber().state(call.id())) return *state;
    if (call.damaged)
        return CallStatus::failed(QStringLiteral(u"Звонок повреждён: один из его файлов больше, чем бывает у настоящего звонка."));
    return call.hasTranscript ? CallStatus::ready() : CallStatus::audioOnly();
}

// --- The views' forms. ---

QVariant AppModel::armedValue() const { return armed_ ? QVariant::fromValue(*armed_) : QVariant(); }

void AppModel::setArmed(std::optional<Meeting> meeting) { assign(armed_, std::move(meeting), &AppModel::armedChanged); }

const CallRecord* AppModel::callById(const QString& id) const {
    for (const CallRecord& c : calls_)
        if (c.id() == id) return &c;
    return nullptr;
}

QVariantMap AppModel::statusOf(const QString& id) {
    const CallRecord* call = callById(id);
    return call ? statusMap(status(*call)) : QVariantMap();
}

void AppModel::renameById(const QString& id, const QString& title) {
    if (const CallRecord* call = callById(id)) rename(CallRecord(*call), title);
}

void AppModel::reloadFromView() { startReload(); }

void AppModel::openCall(const QString& id) {
    if (const CallRecord* call = callById(id); call && openTranscript) openTranscript(*call);
}

}  // namespace zelmor
