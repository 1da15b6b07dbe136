/*
 * Turns exceptions and errno values into the sentence shown to the user. errorText sorts an
 * exception by its type and, for a system error, swaps the English reason at the end of its text
 * for the one systemErrorText gives; fileErrorText adds a path to that same reason.
 * systemErrorText is a fixed table with the C library's text as its fallback.
 */
#include "ErrorText.h"

#include <cerrno>
#include <cstring>
#include <system_error>

namespace zelmor {

// The pointer must hold an exception, since rethrowing is how its type is found. std::system_error
// is caught ahead of std::exception, its base, or its code would be lost.
QString errorText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::system_error& e) {
        // The standard library gives the system's reason in English whatever the locale: ours
        // takes its place.
        QString text = QString::fromUtf8(e.what());
        const std::error_category& category = e.code().category();
        // Only these two categories carry errno values here; a number from another one would pick
        // an unrelated sentence from the table, so its own text stays.
        if (category != std::generic_category() && category != std::system_category()) return text;
        const QString reason = QString::fromStdString(e.code().message());
        // An error made without a description has the bare reason as its text, so nothing is left
        // to put before the Russian one.
        if (text == reason) return systemErrorText(e.code().value());
        // "write: No space left on device" loses 23 + 2 characters, the reason and its ": ", and
        // ends as "write: На диске не осталось места". A text that ends otherwise is kept whole.
        if (text.endsWith(QStringLiteral(": ") + reason)) text.chop(reason.size() + 2);
        return text + QStringLiteral(": ") + systemErrorText(e.code().value());
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral(u"неизвестная ошибка");
    }
}

QString systemErrorText(int code) {
    // On Linux EWOULDBLOCK equals EAGAIN and EOPNOTSUPP equals ENOTSUP, so they are covered, and a
    // case of their own would not compile.
    switch (code) {
    case ENOSPC: return QStringLiteral(u"На диске не осталось места");
    case EDQUOT: return QStringLiteral(u"Превышена дисковая квота");
    case EFBIG: return QStringLiteral(u"Файл слишком большой");
    case EIO: return QStringLiteral(u"Ошибка ввода-вывода");
    case EROFS: return QStringLiteral(u"Диск доступен только для чтения");
    case EACCES:
    case EPERM: return QStringLiteral(u"Нет доступа");
    case ENOENT: return QStringLiteral(u"Нет такого файла или папки");
    case ENOTDIR: return QStringLiteral(u"Часть пути не является папкой");
    case EISDIR: return QStringLiteral(u"Это папка");
    case EEXIST: return QStringLiteral(u"Файл уже существует");
    case ENOTEMPTY: return QStringLiteral(u"Папка не пуста");
    case ENAMETOOLONG: return QStringLiteral(u"Слишком длинное имя файла");
    case ELOOP: return QStringLiteral(u"Слишком много символических ссылок");
    case EXDEV: return QStringLiteral(u"Файл нельзя перенести на другой диск");
    case EMFILE:
    case ENFILE: return QStringLiteral(u"Открыто слишком много файлов");
    case ENOMEM: return QStringLiteral(u"Не хватает памяти");
    case EBUSY:
    case ETXTBSY: return QStringLiteral(u"Файл занят");
    case EINVAL: return QStringLiteral(u"Недопустимый аргумент");
    case ENODEV:
    case ENXIO: return QStringLiteral(u"Нет такого устройства");
    case EAGAIN: return QStringLiteral(u"Ресурс временно недоступен");
    case EINTR: return QStringLiteral(u"Операция прервана");
    case EPIPE: return QStringLiteral(u"Канал закрыт");
    case ETIMEDOUT: return QStringLiteral(u"Время ожидания истекло");
    case ECONNREFUSED: return QStringLiteral(u"В соединении отказано");
    case ECONNRESET: return QStringLiteral(u"Соединение сброшено");
    case ENOTSUP: return QStringLiteral(u"Операция не поддерживается");
    }
    // Codes outside the table show their number beside the C library's text, which follows the
    // locale and is therefore decoded as local 8-bit.
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not be the buffer.
    return QStringLiteral(u"Системная ошибка %1 (%2)").arg(code).arg(QString::fromLocal8Bit(strerror_r(code, buffer, sizeof buffer)));
}

// ENOENT with "/a/b" gives "Нет такого файла или папки: /a/b".
QString fileErrorText(int error, const QString& path) { return systemErrorText(error) + QStringLiteral(": ") + path; }

}  // namespace zelmor
