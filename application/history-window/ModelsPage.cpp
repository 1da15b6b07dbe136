/*
 * Turns the state of the model stores into texts and values for the views and passes button
 * presses back to the stores. ModelsPage builds its section list anew on each read, and ModelOffer
 * derives its card from one chosen entry; neither caches a result. Both forward the stores'
 * signals as a single changed(), after which the views read again. The stores are held by
 * QPointer, so once one is destroyed the getters give empty or default values and its buttons do
 * nothing.
 */
#include "ModelsPage.h"

#include "ModelStore.h"
#include "TextHelpers.h"

#include <cmath>

namespace zelmor {

namespace {

using Kind = ModelState::Kind;

// The view is the receiver, so these connections end when either side is destroyed.
template <typename View>
void follow(ModelStore& store, View* view) {
    QObject::connect(&store, &ModelStore::statesChanged, view, &View::changed);
    QObject::connect(&store, &ModelStore::selectedChanged, view, &View::changed);
    QObject::connect(&store, &ModelStore::tasksChanged, view, &View::changed);
}

QString markText(const QString& label, int value) {
    return label + QStringLiteral(": ") + QString::number(value) + QStringLiteral(u" из 4");
}

}  // namespace

// Cut rather than rounded, 0.999 reads 99 and not 100.
QString stopText(double fraction) {
    // A hair above the fraction so that 0.29 reads 29 although 0.29 * 100 is 28.999...
    const int percent = int(std::trunc(fraction * 100 + 1e-9));
    return QString::number(percent) + QStringLiteral(u"% · Стоп");
}

ModelsPage::ModelsPage(ModelStore& store, ModelStore& llm, QObject* parent)
    : QObject(parent), store_(&store), llm_(&llm) {
    for (ModelStore* s : {&store, &llm}) follow(*s, this);
}

QVariantMap ModelsPage::row(const ModelStore& store, const WhisperModel& entry) {
    const ModelState state = store.state(entry.id);
    QString subtitle = entry.note;
    // A failure's message replaces the note altogether, and the remark on sharing is then left
    // out.
    if (state.kind == Kind::Failed) subtitle = state.message;
    else if (store.isShared(entry.id)) subtitle += QStringLiteral(u" Общая с SuperWhisper, лишнего места не занимает.");
    // Indexed by the number of state.kind, so the order has to be that of ModelState::Kind, and a
    // kind added there needs a name here.
    static const char* const controls[] = {"progress", "retry", "download", "checking", "ready"};
    // A row counts as selected only while its model is Ready, so a chosen model that is still
    // downloading is not marked. The marks flag is true from speed 1 up; the speed and quality
    // texts are filled in either way.
    return {{QStringLiteral("id"), entry.id},
            {QStringLiteral("title"), entry.title},
            {QStringLiteral("size"), fileSizeText(entry.bytes)},
            {QStringLiteral("subtitle"), subtitle},
            {QStringLiteral("failed"), state.kind == Kind::Failed},
            {QStringLiteral("marks"), entry.speed >= 1},
            {QStringLiteral("speed"), entry.speed},
            {QStringLiteral("quality"), entry.quality},
            {QStringLiteral("speedText"), markText(QStringLiteral(u"Скорость"), entry.speed)},
            {QStringLiteral("qualityText"), markText(QStringLiteral(u"Точность"), entry.quality)},
            {QStringLiteral("control"), QLatin1String(controls[int(state.kind)])},
            {QStringLiteral("fraction"), state.fraction},
            {QStringLiteral("stopText"), stopText(state.fraction)},
            {QStringLiteral("selected"), state.kind == Kind::Ready && store.selected() == entry.id}};
}

// The order of the sections has to match the indexes in storeOf(). The footer stands under the
// second section but adds up the space of both stores.
QVariantList ModelsPage::sections() const {
    if (!store_ || !llm_) return {};
    const auto rows = [](const ModelStore& s) {
        QVariantList out;
        for (const WhisperModel& e : s.catalog()) out << row(s, e);
        return out;
    };
    const QString footer =
        QStringLiteral(u"Работает на этом компьютере, записи никуда не отправляются. Занято моделями Zelmor: ") +
        fileSizeText(store_->ownBytes() + llm_->ownBytes()) + QStringLiteral(".");
    return {QVariantMap{{QStringLiteral("title"), QStringLiteral(u"Модель расшифровки")},
                        {QStringLiteral("footer"), QString()},
                        {QStringLiteral("rows"), rows(*store_)}},
            QVariantMap{{QStringLiteral("title"), QStringLiteral(u"Модель для саммари и задач")},
                        {QStringLiteral("footer"), footer},
                        {QStringLiteral("rows"), rows(*llm_)}}};
}

// Null for any other index and for a destroyed store, which the button methods take as nothing to
// do.
ModelStore* ModelsPage::storeOf(int section) const { return section == 0 ? store_.data() : section == 1 ? llm_.data() : nullptr; }

void ModelsPage::download(int section, const QString& id) {
    if (ModelStore* s = storeOf(section)) s->download(id);
}

void ModelsPage::stop(int section, const QString& id) {
    if (ModelStore* s = storeOf(section)) s->stop(id);
}

void ModelsPage::choose(int section, const QString& id) {
    if (ModelStore* s = storeOf(section)) s->setSelected(id);
}

void ModelsPage::remove(int section, const QString& id) {
    if (ModelStore* s = storeOf(section)) s->deleteModel(id);
}

ModelOffer::ModelOffer(ModelStore& store, QObject* parent) : QObject(parent), store_(&store) {
    follow(store, this);
}

// store_ is used unchecked here and in state(), so callers test it first. Once no entry is
// downloading or being checked, the card speaks of the recommended one, and a failure is then
// reported for that entry alone.
WhisperModel ModelOffer::entry() const {
    for (const WhisperModel& e : store_->catalog()) {
        const Kind k = store_->state(e.id).kind;
        if (k == Kind::Downloading || k == Kind::Checking) return e;
    }
    return store_->recommended();
}

ModelState ModelOffer::state() const { return store_->state(entry().id); }

// This goes by the selected model while the other getters go by entry(), so the card can offer a
// different model from the selected one.
bool ModelOffer::shown() const { return store_ && !store_->installedURL(store_->selected()); }
QString ModelOffer::entryId() const { return store_ ? entry().id : QString(); }

QString ModelOffer::subtitle() const {
    if (failed()) return state().message;
    return QStringLiteral(
        u"Без неё звонки останутся только звуком. Работает на этом компьютере, записи никуда не отправляются.");
}

bool ModelOffer::failed() const { return store_ && state().kind == Kind::Failed; }

// Unlike a row of the models page, a failed entry gets "download" and not "retry"; the failure
// itself shows through failed() and subtitle().
QString ModelOffer::control() const {
    if (!store_) return {};
    switch (state().kind) {
    case Kind::Downloading: return QStringLiteral("progress");
    case Kind::Checking: return QStringLiteral("checking");
    default: return QStringLiteral("download");
    }
}

double ModelOffer::fraction() const { return store_ ? state().fraction : 0; }

QString ModelOffer::downloadText() const {
    return store_ ? QStringLiteral(u"Скачать · ") + fileSizeText(entry().bytes) : QString();
}

// The entry is worked out at the press and not remembered from the last read.
void ModelOffer::download() {
    if (store_) store_->download(entry().id);
}

void ModelOffer::stop() {
    if (store_) store_->stop(entry().id);
}

void ModelOffer::openAll() {
    if (openPage) openPage(QStringLiteral("#models"));
}

}  // namespace zelmor
