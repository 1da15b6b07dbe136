#include "SoundErrorText.h"

#include "ErrorText.h"
#include "ZelmorError.h"

#include <cerrno>
#include <new>
#include <sndfile.h>

namespace zelmor {

QString soundFileErrorText(sf_private_tag* file, int error) {
    const int code = sf_error(file);
    switch (code) {
    case SF_ERR_UNRECOGNISED_FORMAT: return QStringLiteral(u"Неизвестный формат звука");
    case SF_ERR_MALFORMED_FILE: return QStringLiteral(u"Файл звука повреждён");
    case SF_ERR_UNSUPPORTED_ENCODING: return QStringLiteral(u"Неподдерживаемая кодировка звука");
    }
    if (error != 0) return systemErrorText(error);
    return QStringLiteral(u"Ошибка файла звука (код %1)").arg(code);
}

QString soundFailureText(const std::exception& failure) {
    if (const auto* own = dynamic_cast<const ZelmorError*>(&failure)) return own->message;
    if (dynamic_cast<const std::bad_alloc*>(&failure)) return systemErrorText(ENOMEM);
    return QString::fromUtf8(failure.what());
}

QString droppedText(double seconds) {
    return QStringLiteral(u"программа не забирала звук, и звуковой сервер выбросил %1 с; в дорожке на их месте тишина")
        .arg(seconds, 0, 'f', 1);
}

}  // namespace zelmor
