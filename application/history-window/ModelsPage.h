#pragma once

#include "WhisperModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

namespace zelmor {

class ModelStore;
struct ModelState;

// The percentage of a download, cut toward zero ("37% · Стоп" for 0.37).
QString stopText(double fraction);

// What the models page shows of the two model stores: a section per store with a row per
// catalogue entry (texts, marks and the control of its state), and the footer with the space the
// models take. It follows every change of either store. Main thread.
class ModelsPage : public QObject {
    Q_OBJECT
    // [{title, footer, rows: [{id, title, size, subtitle, failed, marks, speed, quality,
    //   speedText, qualityText, control, fraction, stopText, selected}]}]; control is
    // "download", "progress", "checking", "retry" or "ready".
    Q_PROPERTY(QVariantList sections READ sections NOTIFY changed)

public:
    ModelsPage(ModelStore& store, ModelStore& llm, QObject* parent = nullptr);

    QVariantList sections() const;
    // One row as the page shows it.
    static QVariantMap row(const ModelStore& store, const WhisperModel& entry);

    // The row's buttons; section 0 is the speech store, 1 the language model's.
    Q_INVOKABLE void download(int section, const QString& id);
    Q_INVOKABLE void stop(int section, const QString& id);
    Q_INVOKABLE void choose(int section, const QString& id);
    Q_INVOKABLE void remove(int section, const QString& id);

Q_SIGNALS:
    void changed();

private:
    ModelStore* storeOf(int section) const;

    QPointer<ModelStore> store_, llm_;
};

// The record page's card that offers the speech-model download while no usable speech model is
// selected, and follows the download being made. Main thread.
class ModelOffer : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString entryId READ entryId NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    // "progress", "checking" or "download".
    Q_PROPERTY(QString control READ control NOTIFY changed)
    Q_PROPERTY(double fraction READ fraction NOTIFY changed)
    Q_PROPERTY(QString stopText READ stopLabel NOTIFY changed)
    Q_PROPERTY(QString downloadText READ downloadText NOTIFY changed)

public:
    ModelOffer(ModelStore& store, QObject* parent = nullptr);

    bool shown() const;
    // The first entry being downloaded or checked, else the recommended one.
    QString entryId() const;
    QString subtitle() const;
    bool failed() const;
    QString control() const;
    double fraction() const;
    QString stopLabel() const { return stopText(fraction()); }
    QString downloadText() const;

    // "Все модели"; unset does nothing.
    std::function<void(const QString&)> openPage;

    Q_INVOKABLE void download();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void openAll();

Q_SIGNALS:
    void changed();

private:
    WhisperModel entry() const;
    ModelState state() const;

    QPointer<ModelStore> store_;
};

}  // namespace zelmor
