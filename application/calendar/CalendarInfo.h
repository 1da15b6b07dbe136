#pragma once

#include <QColor>
#include <QMetaType>
#include <QString>

namespace zelmor {

// One of the user's calendars as the settings list them; identified by `id`.
struct CalendarInfo {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString account MEMBER account CONSTANT)
    Q_PROPERTY(QColor color MEMBER color CONSTANT)

public:
    QString id;
    QString title;
    QString account;  // the account's title; "Другое" for a calendar without an account
    QColor color;

    friend bool operator==(const CalendarInfo&, const CalendarInfo&) = default;
};

}  // namespace zelmor

Q_DECLARE_METATYPE(zelmor::CalendarInfo)
