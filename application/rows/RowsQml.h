#pragma once

#include <QColor>
#include <QObject>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace zelmor {

// The call rows' rules for the views.
class RowsQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Rows)
    QML_SINGLETON
public:
    using QObject::QObject;
    // [{letter, color}] of the first three speakers.
    Q_INVOKABLE QVariantList dots(const QStringList& speakers, bool dark) const;
    Q_INVOKABLE QString overflow(const QStringList& speakers) const;
    Q_INVOKABLE QString participants(const QStringList& speakers) const;
    // [{label, name, color}] of the speakers a call's preview lists, and "и ещё N" for the rest.
    Q_INVOKABLE QVariantList previewSpeakers(const QStringList& speakers, bool dark) const;
    Q_INVOKABLE QString moreSpeakers(const QStringList& speakers) const;
    // Why a typed title cannot be a call's title (too long), or empty.
    Q_INVOKABLE QString titleProblem(const QString& text) const;
    // "ignore", "end" or "rename": what ending a title edit does.
    Q_INVOKABLE QString commit(const QString& renaming, const QString& callId, bool save, const QString& text,
                               const QString& title) const;
};

// The wait before a row's preview opens: 0.6 s of the pointer resting on the row. Leaving the
// row, or previews being switched off, cancels the wait and closes the preview.
class PreviewHover : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
public:
    explicit PreviewHover(QObject* parent = nullptr);

    static constexpr int restMs = 600;

    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool shown() const { return shown_; }
    Q_INVOKABLE void hover(bool inside);

Q_SIGNALS:
    void enabledChanged();
    void shownChanged();

private:
    void setShown(bool shown);

    bool enabled_ = true;
    bool shown_ = false;
    QTimer wait_;
};

}  // namespace zelmor
