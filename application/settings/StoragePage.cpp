/*
 * Measures what the program keeps on disk and prepares the result for the storage view. Showing
 * the page, or a changed refresh key while it is shown, starts a measurement in the background;
 * its result is stored on return and infoChanged makes the view read the total, rows and footer
 * again. The list of biggest calls comes from the model's calls instead and needs no measurement.
 * Actions go out through callbacks the owner sets, and the code copes with unset ones.
 */
#include "StoragePage.h"

#include "Background.h"
#include "CallRecord.h"
#include "Guard.h"
#include "PageTexts.h"
#include "TextHelpers.h"

#include <QPointer>
#include <algorithm>
#include <exception>

namespace zelmor {

namespace {

// Compared with the titles of the measured parts, so it must equal the title StorageInfo gives
// that part.
const QString speechModels = QStringLiteral(u"Модели расшифровки");

}  // namespace

StoragePage::StoragePage(QObject* parent) : QObject(parent), measure_(&StorageInfo::measure) {}

// Defined here because the header only declares CallRecord, and destroying the vector of calls
// needs the full type.
StoragePage::~StoragePage() = default;

QString StoragePage::busyRefusal() {
    return QStringLiteral(u"Сейчас идёт запись или расшифровка, очисти кэши чуть позже");
}

QVariantMap StoragePage::texts() {
    return {
        {QStringLiteral("counting"), QStringLiteral(u"Считаю…")},
        {QStringLiteral("takes"), QStringLiteral(u"занимает Zelmor")},
        {QStringLiteral("clear"), QStringLiteral(u"Очистить кэши")},
        {QStringLiteral("open"), QStringLiteral(u"Открыть")},
        {QStringLiteral("biggest"), QStringLiteral(u"Самые большие звонки")},
        {QStringLiteral("openCall"), QStringLiteral(u"Открыть звонок")},
        {QStringLiteral("toTrash"), QStringLiteral(u"В корзину")},
    };
}

void StoragePage::setCalls(std::vector<CallRecord> calls) {
    // An equal list is dropped, so publishing the same calls again neither redraws the list nor
    // builds a key.
    if (calls == calls_) return;
    calls_ = std::move(calls);
    Q_EMIT callsChanged();
    keyMayHaveChanged();
}

void StoragePage::setTrashCount(qsizetype count) {
    trashCount_ = count;
    keyMayHaveChanged();
}

void StoragePage::setNotice(std::optional<QString> notice) {
    if (notice == notice_) return;
    notice_ = std::move(notice);
    Q_EMIT noticeChanged();
}

// Two calls of 10 and 20 bytes with three in the trash give "[10, 20] 3". Only sizes, their order
// and the count matter: renaming a call does not measure again.
QString StoragePage::refreshKey() const {
    QStringList sizes;
    for (const CallRecord& c : calls_) sizes.append(QString::number(c.bytes));
    return QLatin1Char('[') + sizes.join(QStringLiteral(", ")) + QStringLiteral("] ") + QString::number(trashCount_);
}

void StoragePage::keyMayHaveChanged() {
    // While hidden, key_ is left as it was; show() builds a new one and measures anyway.
    if (!shown_) return;
    QString key = refreshKey();
    if (key == key_) return;
    key_ = std::move(key);
    load();
}

void StoragePage::show() {
    shown_ = true;
    // Stored before loading, so that the next unchanged publication does not start a second
    // measurement.
    key_ = refreshKey();
    load();
}

void StoragePage::load() { startGuarded(this, measure(), [this](const QString& failure) { setProblem(failure); }); }

// Runs on the main thread up to the co_await and again after it; only the measuring function works
// in the background. The shared bytes are therefore read here and passed along as a number, and
// the function is copied so that the job does not reach into the page.
QCoro::Task<void> StoragePage::measure() {
    const qint64 shared = sharedBytes ? sharedBytes() : 0;
    const quint64 number = ++started_;
    const QPointer<StoragePage> self(this);
    QCoro::Task<StorageInfo> measuring = inBackground([measure = measure_, shared] { return measure(shared); });
    StorageInfo info = co_await std::move(measuring);
    // Measurements finish in any order; only a later one may replace what is shown.
    if (!self || number < applied_) co_return;
    info_ = std::move(info);
    applied_ = number;
    Q_EMIT infoChanged();
}

void StoragePage::setProblem(std::optional<QString> problem) {
    if (problem == problem_) return;
    problem_ = std::move(problem);
    Q_EMIT problemChanged();
}

void StoragePage::clear() {
    // Refuses while a recording or transcription runs. An unset callback counts as not busy.
    if (recording_ || (transcriberBusy && transcriberBusy())) {
        setProblem(busyRefusal());
        return;
    }
    guarded(
        [this] {
            StorageInfo::clearCaches();
            setProblem(std::nullopt);
        },
        [this](const QString& failure) { setProblem(QStringLiteral(u"Не всё удалилось: ") + failure); });
    // Measures after a failure too, since part of the caches may already have been deleted.
    load();
}

// The pointer leads into calls_ and holds only until setCalls replaces the list.
const CallRecord* StoragePage::find(const QString& id) const {
    for (const CallRecord& c : calls_)
        if (c.id() == id) return &c;
    return nullptr;
}

void StoragePage::openCall(const QString& id) {
    // An id that is no longer in the list is ignored, so a view that lags behind cannot select a
    // call that has gone.
    if (select && find(id)) select(id);
}

void StoragePage::trashCall(const QString& id) {
    if (const CallRecord* c = find(id); c && deleteCall) deleteCall(*c);
}

void StoragePage::openTrash() {
    if (select) select(QStringLiteral("#trash"));
}

qint64 StoragePage::totalBytes() const {
    if (!info_) return 0;
    qint64 sum = 0;
    for (const StorageInfo::Part& p : info_->parts) sum += p.bytes;
    // Parts of 500 and 300 bytes with 200 shared give 600: the shared files are inside the parts'
    // sizes but not in the total.
    return sum - info_->shared;
}

QString StoragePage::total() const { return info_ ? fileSizeText(totalBytes()) : QString(); }

QVariantList StoragePage::rows() const {
    QVariantList out;
    if (!info_) return out;
    for (const StorageInfo::Part& p : info_->parts) {
        out.append(QVariantMap{
            {QStringLiteral("title"), p.title},
            {QStringLiteral("note"), p.note},
            {QStringLiteral("color"), p.color},
            {QStringLiteral("size"), fileSizeText(p.bytes)},
            {QStringLiteral("clear"), p.title == QStringLiteral(u"Кэши") && p.bytes > 0},
            {QStringLiteral("open"), p.title == QStringLiteral(u"Корзина") && p.bytes > 0},
        });
    }
    return out;
}

QVariantList StoragePage::bar(double width) const {
    QVariantList out;
    if (!info_) return out;
    const qint64 total = totalBytes();
    // Keeps the division valid when the total is zero or negative.
    const double divisor = total > 1 ? double(total) : 1.0;
    for (const StorageInfo::Part& p : info_->parts) {
        // With any shared bytes counted, the speech models' segment is left out whole, though
        // their row stays in the list.
        if (p.bytes <= 0 || (p.title == speechModels && info_->shared > 0)) continue;
        // For a width of 416 and a total of 1000, a part of 250 gets 400 * 250 / 1000 = 100. A
        // part of 1 would get 0.4 and is raised to 3 so that it stays visible, which means the
        // segments can add up to more than width - 16.
        const double w = std::max((width - 16) * double(p.bytes) / divisor, 3.0);
        out.append(QVariantMap{{QStringLiteral("color"), p.color}, {QStringLiteral("width"), w}});
    }
    return out;
}

QString StoragePage::footer() const {
    if (!info_ || info_->shared <= 0) return {};
    return QStringLiteral(u"Модель, общая с SuperWhisper, в сумму не входит.");
}

QVariantList StoragePage::biggest() const {
    std::vector<const CallRecord*> sorted;
    for (const CallRecord& c : calls_) sorted.push_back(&c);
    // Sorts pointers, so the records are neither copied nor moved and calls_ keeps the model's
    // order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const CallRecord* a, const CallRecord* b) { return a->bytes > b->bytes; });
    if (sorted.size() > 8) sorted.resize(8);
    QVariantList out;
    for (const CallRecord* c : sorted) {
        out.append(QVariantMap{{QStringLiteral("id"), c->id()},
                               {QStringLiteral("title"), c->title},
                               {QStringLiteral("detail"), pages::callWhenText(*c)},
                               {QStringLiteral("size"), fileSizeText(c->bytes)}});
    }
    return out;
}

}  // namespace zelmor
