#pragma once

#include "StorageInfo.h"

#include <QCoroTask>
#include <QObject>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <optional>
#include <vector>

namespace zelmor {

struct CallRecord;

// The storage page's state: the last measurement (total, bar, rows), the biggest calls, the
// clearing of the cache folder and its problem line. Measuring runs on the thread pool; results
// are numbered so that one started earlier never replaces one started later. Main thread.
class StoragePage : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool measured READ measured NOTIFY infoChanged)
    Q_PROPERTY(QString total READ total NOTIFY infoChanged)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY infoChanged)
    Q_PROPERTY(QString footer READ footer NOTIFY infoChanged)
    Q_PROPERTY(QVariantList biggest READ biggest NOTIFY callsChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    Q_PROPERTY(QString problem READ problem NOTIFY problemChanged)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

public:
    using Measure = std::function<StorageInfo(qint64 shared)>;

    explicit StoragePage(QObject* parent = nullptr);
    ~StoragePage() override;

    // What the application model publishes. A change of the calls' sizes or of the number of
    // trashed calls measures again while the page is shown.
    void setCalls(std::vector<CallRecord> calls);
    void setTrashCount(qsizetype count);
    void setNotice(std::optional<QString> notice);
    void setRecording(bool recording) { recording_ = recording; }
    // Asked when the caches are to be cleared: the transcriber works on a call.
    std::function<bool()> transcriberBusy;
    // The bytes of shared speech-model files, read just before each measurement.
    std::function<qint64()> sharedBytes;
    // The application model's delete, and the window's selection.
    std::function<void(const CallRecord&)> deleteCall;
    std::function<void(const QString& id)> select;
    // StorageInfo::measure by default; runs on the thread pool.
    void setMeasure(Measure measure) { measure_ = std::move(measure); }

    // The page is shown: measures now and on every change of the refresh key.
    Q_INVOKABLE void show();
    // The page is gone: no more measuring on changes (a running one still lands).
    Q_INVOKABLE void hide() { shown_ = false; }
    // Measures once, off the main thread.
    Q_INVOKABLE void load();
    // "Очистить кэши".
    Q_INVOKABLE void clear();
    Q_INVOKABLE void openCall(const QString& id);
    Q_INVOKABLE void trashCall(const QString& id);
    Q_INVOKABLE void openTrash();
    // The bar's segments for a bar `width` points wide: colour and width, in row order.
    Q_INVOKABLE QVariantList bar(double width) const;

    const std::optional<StorageInfo>& info() const { return info_; }
    bool measured() const { return info_.has_value(); }
    // The sum of the rows less the shared bytes, as the page writes it.
    QString total() const;
    qint64 totalBytes() const;
    // Per row: title, note, color, size, and whether it has "Очистить кэши" or "Открыть".
    QVariantList rows() const;
    // The line under the rows while shared model files are counted; empty otherwise.
    QString footer() const;
    // The eight largest calls, largest first (equal sizes in the list's order): id, title, detail, size.
    QVariantList biggest() const;
    QString notice() const { return notice_.value_or(QString()); }
    QString problem() const { return problem_.value_or(QString()); }
    static QVariantMap texts();

    static QString busyRefusal();

Q_SIGNALS:
    void infoChanged();
    void callsChanged();
    void noticeChanged();
    void problemChanged();

private:
    QCoro::Task<void> measure();
    QString refreshKey() const;
    void keyMayHaveChanged();
    void setProblem(std::optional<QString> problem);
    const CallRecord* find(const QString& id) const;

    std::vector<CallRecord> calls_;
    qsizetype trashCount_ = 0;
    std::optional<QString> notice_;
    bool recording_ = false;
    Measure measure_;
    bool shown_ = false;
    QString key_;
    std::optional<StorageInfo> info_;
    std::optional<QString> problem_;
    quint64 started_ = 0;  // measurements begun
    quint64 applied_ = 0;  // the number of the one shown
};

}  // namespace zelmor
