/*
 * Stores the selected id and the seek position and signals only a real change, so writing back an
 * equal value stops there.
 */
#include "CallSelection.h"

namespace zelmor {

void CallSelection::setId(std::optional<QString> id) {
    // An empty id counts as none here too.
    if (id && id->isEmpty()) id.reset();
    if (id_ == id) return;
    id_ = std::move(id);
    Q_EMIT idChanged();
}

void CallSelection::setSeek(std::optional<double> seconds) {
    if (seek_ == seconds) return;
    seek_ = seconds;
    Q_EMIT seekChanged();
}

void CallSelection::setIdText(const QString& id) { setId(id.isEmpty() ? std::nullopt : std::optional<QString>(id)); }

void CallSelection::setSeekValue(const QVariant& seconds) {
    bool ok = false;
    const double value = seconds.toDouble(&ok);
    // Null and anything that does not convert to a number clear the position.
    setSeek(seconds.isNull() || !ok ? std::nullopt : std::optional<double>(value));
}

}  // namespace zelmor
