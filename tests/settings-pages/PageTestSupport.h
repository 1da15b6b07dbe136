#pragma once

#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace zelmor::test {

// One field of every row a page publishes, as text.
inline QStringList field(const QVariantList& rows, const char* name) {
    QStringList out;
    for (const QVariant& row : rows) out << row.toMap().value(QLatin1String(name)).toString();
    return out;
}

}  // namespace zelmor::test
