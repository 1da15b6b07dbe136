#include "ErrorText.h"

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

}  // namespace zelmor
