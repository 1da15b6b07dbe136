#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <optional>

namespace zelmor {

// The history window's selection: a call's folder name or a page anchor ("#record",
// "#settings", "#models", "#storage", "#trash"), and a requested player position. Shared by the
// window's views; main thread.
class CallSelection : public QObject {
    Q_OBJECT
    // The empty text stands for none: folder names and anchors are never empty.
    Q_PROPERTY(QString id READ idText WRITE setIdText NOTIFY idChanged)
    // Seconds, or null.
    Q_PROPERTY(QVariant seek READ seekValue WRITE setSeekValue NOTIFY seekChanged)

public:
    using QObject::QObject;

    const std::optional<QString>& id() const { return id_; }
    void setId(std::optional<QString> id);
    const std::optional<double>& seek() const { return seek_; }
    void setSeek(std::optional<double> seconds);

    QString idText() const { return id_.value_or(QString()); }
    void setIdText(const QString& id);
    QVariant seekValue() const { return seek_ ? QVariant(*seek_) : QVariant(); }
    void setSeekValue(const QVariant& seconds);

    // Whether an id names a page anchor rather than a call.
    static bool isAnchor(const QString& id) { return id.startsWith(QLatin1Char('#')); }

Q_SIGNALS:
    void idChanged();
    void seekChanged();

private:
    std::optional<QString> id_;
    std::optional<double> seek_;
};

}  // namespace zelmor
