#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace zelmor {

// What a call's state pill says, and in which of the palette's colours ("amber", "red", "gray",
// "green"), from a status as the model hands it to views: {kind, percent, message}.
struct StatusPillLook {
    QString text;
    QString color;
    bool operator==(const StatusPillLook&) const = default;
};
StatusPillLook statusPillLook(const QVariantMap& status);

// The letter of a speaker's round badge: "?" for every other-side label, else the first
// character in upper case.
QString avatarText(const QString& name);

// The second text of a chip for an unnamed voice: the guess with a question mark, or "кто это?".
QString chipGuessText(const QString& guess);

// The kit's text helpers for the views.
class KitTexts : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Kit)
    QML_SINGLETON
    // The face of running clocks, times and percentages (font.family), whose digits are equally
    // wide, so that they do not shift at every tick.
    Q_PROPERTY(QString digitsFamily READ digitsFamily CONSTANT)
public:
    using QObject::QObject;

    QString digitsFamily() const;

    Q_INVOKABLE QString clockText(double seconds) const;
    Q_INVOKABLE QString durationText(double seconds) const;
    Q_INVOKABLE QString dayText(const QDateTime& date) const;
    Q_INVOKABLE QString speakerDisplayName(const QString& label) const;
    Q_INVOKABLE QString avatarText(const QString& name) const { return zelmor::avatarText(name); }
    Q_INVOKABLE QString chipGuessText(const QString& guess) const { return zelmor::chipGuessText(guess); }
    // A text of a call, a voice or the model for a view that sets its own markup around it.
    Q_INVOKABLE QString escaped(const QString& text) const { return text.toHtmlEscaped(); }
    // A title or a line for a place that shows one line: its line breaks become spaces.
    Q_INVOKABLE QString oneLine(const QString& text) const;
    Q_INVOKABLE QString statusText(const QVariantMap& status) const { return statusPillLook(status).text; }
    Q_INVOKABLE QString statusColor(const QVariantMap& status) const { return statusPillLook(status).color; }
    // Gives keyboard focus to the window of `item` (a text field that was pressed): a window that
    // does not take focus by itself (the island) does it in its own way.
    Q_INVOKABLE void takeFocus(QObject* item) const;
    // Scrolls each flickable around `item` (an item of a view) so that the item shows whole, with
    // a little room for its focus mark; a flickable that shows it already stays where it is.
    Q_INVOKABLE void reveal(QObject* item) const;
    // Whether the keyboard of a window is lost while `item` holds it: none holds it, or a
    // container that takes no keys (the window's root, a loader or a list whose focused item
    // went) and Tab does not reach. An item of a popup never is.
    Q_INVOKABLE bool keyboardLost(QObject* item) const;
    // Whether the item belongs to a popup (a menu, a dialog).
    Q_INVOKABLE bool inPopup(QObject* item) const;
    // What names the item for finding its successor once its view is made anew: the object
    // names of the nearest named item (itself or an ancestor) and of the named item around that,
    // as "outer/inner"; empty when nothing around it is named.
    Q_INVOKABLE QString keyboardPath(QObject* item) const;
    // The shown item below `root` that such a path names; null when there is none.
    Q_INVOKABLE QObject* findByPath(QObject* root, const QString& path) const;
};

}  // namespace zelmor
