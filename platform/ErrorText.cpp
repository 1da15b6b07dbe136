#include "ErrorText.h"

#include <cstring>

namespace zelmor {

QString errorText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral(u"неизвестная ошибка");
    }
}

QString systemErrorText(int error) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not be the buffer.
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

QString fileErrorText(int error, const QString& path) { return systemErrorText(error) + QStringLiteral(": ") + path; }

}  // namespace zelmor
