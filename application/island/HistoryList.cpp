/*
 * Filters the model's calls by text and person and offers the result to QML as rows. Setters store
 * a value and emit its signal, and the constructor's connections turn that signal into refilter,
 * which updates the matches, resets the rows and announces the derived properties. Rows hold
 * pointers into the model's calls and the matches' indices, so no call is copied until a view asks
 * for its data. Processing states take a separate path through bump and statusOf.
 */
#include "HistoryList.h"

#include "AppModel.h"
#include "CallRecord.h"
#include "HistoryFilter.h"
#include "IslandTexts.h"
#include "Transcriber.h"

namespace zelmor {

void HistoryRows::reset(const std::vector<CallRecord>* calls, const std::vector<size_t>* indices) {
    beginResetModel();
    // Both vectors are borrowed and have to outlive their use here.
    calls_ = calls;
    indices_ = indices;
    endResetModel();
}

int HistoryRows::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() || !indices_ ? 0 : int(indices_->size());
}

QHash<int, QByteArray> HistoryRows::roleNames() const { return {{Qt::UserRole, "modelData"}}; }

QVariant HistoryRows::data(const QModelIndex& index, int role) const {
    if (role != Qt::UserRole || !index.isValid() || index.row() >= rowCount()) return {};
    // Rows count matches, not calls: with indices {2, 5}, row 1 shows call 5.
    const CallRecord& call = (*calls_)[(*indices_)[size_t(index.row())]];
    return QVariantMap{{QStringLiteral("id"), call.id()},
                       {QStringLiteral("title"), call.title},
                       {QStringLiteral("summary"), call.summary.value_or(QString())},
                       {QStringLiteral("isEmpty"), call.isEmpty},
                       {QStringLiteral("speakers"), call.speakers},
                       {QStringLiteral("info"), island::callInfoLine(call.date, call.duration)}};
}

HistoryList::HistoryList(QObject* parent) : QObject(parent), rows_(this) {
    // Connected first, so these run before any outside handler of the same signals, which then
    // finds the rows already updated.
    connect(this, &HistoryList::modelChanged, this, [this] { refilter(true); });
    connect(this, &HistoryList::queryChanged, this, [this] { refilter(false); });
    connect(this, &HistoryList::personChanged, this, [this] { refilter(false); });
}

void HistoryList::refilter(bool newList) {
    // Static because the matches and rows keep its address after this function returns.
    static const std::vector<CallRecord> none;
    const std::vector<CallRecord>& calls = model_ ? model_->calls() : none;
    // The setters refilter at once, so with a new list these values have already been applied, and
    // setCalls searches the list for them.
    matches_.setFilter(query_, person_);
    if (newList) matches_.setCalls(calls);
    // Needed even though the pointers are often the same: the contents of the index vector have
    // changed.
    rows_.reset(&calls, &matches_.indices());
    Q_EMIT listChanged();
    if (newList) Q_EMIT peopleChanged();
}

AppModel* HistoryList::model() const { return model_.data(); }

void HistoryList::setModel(AppModel* next) {
    if (next == model_) return;
    if (model_) disconnect(model_, nullptr, this, nullptr);
    model_ = next;
    if (model_) {
        connect(model_, &AppModel::callsChanged, this, [this] { refilter(true); });
        // Connected after the refilter, so the revision grows once the rows are those of the new
        // list.
        connect(model_, &AppModel::callsChanged, this, &HistoryList::bump);
        // The transcriber publishes every change of a call's state.
        if (auto* transcriber = qobject_cast<Transcriber*>(model_->transcriber().object()))
            connect(transcriber, &Transcriber::statesChanged, this, &HistoryList::bump);
    }
    Q_EMIT modelChanged();
}

void HistoryList::setQuery(const QString& query) {
    if (query == query_) return;
    query_ = query;
    Q_EMIT queryChanged();
}

void HistoryList::setPerson(const QString& person) {
    if (person == person_) return;
    person_ = person;
    Q_EMIT personChanged();
}

QStringList HistoryList::people() const { return model_ ? historyPeople(model_->calls()) : QStringList(); }

double HistoryList::listHeight() const {
    const int n = matchCount();
    // Zero rows would come out as 64 * 0 - 6 = -6, hence the test; one row gives 58, and six or
    // more give 378.
    return n > 0 ? historyListHeight(n) : 0;
}

QString HistoryList::emptyText() const {
    // An empty history and a search without matches get different texts; with rows to show the
    // text is empty.
    if (!model_ || model_->calls().empty()) return QStringLiteral(u"Записей пока нет");
    return matchCount() == 0 ? QStringLiteral(u"Ничего не нашлось") : QString();
}

void HistoryList::bump() {
    ++revision_;
    Q_EMIT revisionChanged();
}

// The unnamed revision has no effect here; a QML binding that passes it is evaluated again when it
// grows, so a state change needs no reset of the rows.
QVariantMap HistoryList::statusOf(const QString& id, int) const { return model_ ? model_->statusOf(id) : QVariantMap(); }

}  // namespace zelmor
