#include "HistoryList.h"

#include "AppModel.h"
#include "HistoryFilter.h"
#include "IslandTexts.h"

namespace zelmor {

HistoryList::HistoryList(QObject* parent) : QObject(parent) {
    for (auto signal : {&HistoryList::modelChanged, &HistoryList::queryChanged, &HistoryList::personChanged})
        connect(this, signal, this, &HistoryList::listChanged);
}

QObject* HistoryList::modelObject() const { return model_.data(); }

void HistoryList::setModel(QObject* model) {
    auto* next = qobject_cast<AppModel*>(model);
    if (next == model_) return;
    if (model_) disconnect(model_, nullptr, this, nullptr);
    model_ = next;
    if (model_) {
        connect(model_, &AppModel::callsChanged, this, &HistoryList::listChanged);
        connect(model_, &AppModel::callsChanged, this, &HistoryList::bump);
        // The transcriber publishes every change of a call's state.
        if (QObject* transcriber = model_->transcriberObject();
            transcriber && transcriber->metaObject()->indexOfSignal("statesChanged()") >= 0)
            connect(transcriber, SIGNAL(statesChanged()), this, SLOT(bump()));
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

QVariantList HistoryList::rows() const {
    QVariantList out;
    if (!model_) return out;
    for (const CallRecord& call : model_->calls()) {
        if (!historyMatches(call, query_, person_)) continue;
        out << QVariantMap{{QStringLiteral("id"), call.id()},
                           {QStringLiteral("title"), call.title},
                           {QStringLiteral("summary"), call.summary.value_or(QString())},
                           {QStringLiteral("isEmpty"), call.isEmpty},
                           {QStringLiteral("speakers"), call.speakers},
                           {QStringLiteral("info"), island::callInfoLine(call.date, call.duration)}};
    }
    return out;
}

int HistoryList::matchCount() const {
    if (!model_) return 0;
    int n = 0;
    for (const CallRecord& call : model_->calls()) n += historyMatches(call, query_, person_);
    return n;
}

double HistoryList::listHeight() const {
    const int n = matchCount();
    return n > 0 ? historyListHeight(n) : 0;
}

QString HistoryList::emptyText() const {
    if (!model_ || model_->calls().empty()) return QStringLiteral(u"Записей пока нет");
    return matchCount() == 0 ? QStringLiteral(u"Ничего не нашлось") : QString();
}

void HistoryList::bump() {
    ++revision_;
    Q_EMIT revisionChanged();
}

QVariantMap HistoryList::statusOf(const QString& id, int) const { return model_ ? model_->statusOf(id) : QVariantMap(); }

}  // namespace zelmor
