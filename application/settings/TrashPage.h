#pragma once

#include <QDateTime>
#include <QObject>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <vector>

namespace zelmor {

struct TrashedCall;

// The trash page's state: the rows of the trashed calls with their days left, the notice, and
// the two confirmations. It does no file work: restoring and erasing go to the application
// model's operations, which reload the list it is given. Main thread.
class TrashPage : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY rowsChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    Q_PROPERTY(QString footer READ footer CONSTANT)
    Q_PROPERTY(bool erasing READ erasing NOTIFY erasingChanged)
    Q_PROPERTY(QString eraseTitle READ eraseTitle NOTIFY erasingChanged)
    Q_PROPERTY(bool emptying READ emptying NOTIFY emptyingChanged)
    Q_PROPERTY(QString emptyButton READ emptyButton NOTIFY rowsChanged)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

public:
    using Clock = std::function<QDateTime()>;

    explicit TrashPage(QObject* parent = nullptr);
    ~TrashPage() override;

    // What the application model publishes.
    void setTrash(std::vector<TrashedCall> trash);
    void setNotice(std::optional<QString> notice);
    // The application model's operations.
    std::function<void(const TrashedCall&)> restoreCall;
    std::function<void(const std::vector<TrashedCall>&)> eraseCalls;
    // The clock the days left are counted against; the system's by default.
    void setClock(Clock clock);

    // Per trashed call, in the list's order: id, title, detail (day, time, length, size, days left).
    QVariantList rows() const;
    bool empty() const;
    QString notice() const { return notice_.value_or(QString()); }
    static QString footer();
    bool erasing() const { return erasing_ != nullptr; }
    // "Удалить «…» навсегда?" for the call awaiting confirmation, its title on one line.
    QString eraseTitle() const;
    bool emptying() const { return emptying_; }
    // "Удалить навсегда: " and the number of calls now in the trash.
    QString emptyButton() const;

    // The row's "Восстановить", at once.
    Q_INVOKABLE void restore(const QString& id);
    // The row's "Удалить навсегда": asks first.
    Q_INVOKABLE void askErase(const QString& id);
    // The erase dialog's destructive button: erases the call the dialog was opened for.
    Q_INVOKABLE void confirmErase();
    // "Очистить корзину": asks first.
    Q_INVOKABLE void askEmpty();
    // The empty dialog's destructive button: erases every call of the list current now.
    Q_INVOKABLE void confirmEmpty();
    // Either dialog closed, by "Отмена" or dismissed.
    Q_INVOKABLE void closeDialogs();

    // The fixed texts of the page and its dialogs, by name.
    static QVariantMap texts();

Q_SIGNALS:
    void rowsChanged();
    void noticeChanged();
    void erasingChanged();
    void emptyingChanged();

private:
    const TrashedCall* find(const QString& id) const;

    std::vector<TrashedCall> trash_;
    std::optional<QString> notice_;
    std::unique_ptr<TrashedCall> erasing_;
    bool emptying_ = false;
    Clock clock_;
};

}  // namespace zelmor
