/*
 * Builds Russian messages from error codes, exceptions and capture events. The functions share no
 * state and only return text. For a failure with several possible sources, the most specific
 * wording is tried first and a general one is left for the rest.
 */
#include "SoundErrorText.h"

#include "ErrorText.h"
#include "PulseCapture.h"
#include "ZelmorError.h"

#include <cerrno>
#include <new>
#include <sndfile.h>

namespace zelmor {

QString soundFileErrorText(sf_private_tag* file, int error) {
    // With a null file this yields the library's error from the last failed open, which is why
    // callers may pass none.
    const int code = sf_error(file);
    switch (code) {
    case SF_ERR_UNRECOGNISED_FORMAT: return QStringLiteral(u"Неизвестный формат звука");
    case SF_ERR_MALFORMED_FILE: return QStringLiteral(u"Файл звука повреждён");
    case SF_ERR_UNSUPPORTED_ENCODING: return QStringLiteral(u"Неподдерживаемая кодировка звука");
    }
    // The system's reason is used only when the library's code is none of the three above. With
    // errno 0 the message falls back to the bare code.
    if (error != 0) return systemErrorText(error);
    return QStringLiteral(u"Ошибка файла звука (код %1)").arg(code);
}

QString soundFailureText(const std::exception& failure) {
    if (const auto* own = dynamic_cast<const ZelmorError*>(&failure)) return own->message;
    // The what() of bad_alloc is a technical name, so the system's own text for ENOMEM stands in
    // for it.
    if (dynamic_cast<const std::bad_alloc*>(&failure)) return systemErrorText(ENOMEM);
    return QString::fromUtf8(failure.what());
}

QString openedOnText(const std::string& device, const std::string& description, int rate, int channels) {
    const QString name = QString::fromStdString(device);
    // Both values go into one arg() call, so a "%2" inside a description is not taken for a
    // marker.
    const QString where = description.empty() ? name : QStringLiteral(u"«%1» (%2)").arg(QString::fromStdString(description), name);
    return QStringLiteral(u"%1, %2 Гц, каналов: %3").arg(where).arg(rate).arg(channels);
}

QString captureEventText(audio::CaptureEvent event, const std::string& detail) {
    const QString on = QString::fromStdString(detail);
    switch (event) {
    case audio::CaptureEvent::Moved: return QStringLiteral(u"поток перенесён на ") + on;
    case audio::CaptureEvent::Suspended: return QStringLiteral(u"устройство приостановлено");
    case audio::CaptureEvent::Resumed: return QStringLiteral(u"устройство снова работает");
    case audio::CaptureEvent::DefaultChanged: return QStringLiteral(u"устройство по умолчанию теперь ") + on;
    case audio::CaptureEvent::Failed: return QStringLiteral(u"поток прервался: ") + on;
    case audio::CaptureEvent::Overflow: return QStringLiteral(u"звуковой сервер выбросил часть звука");
    case audio::CaptureEvent::Held: return QStringLiteral(u"поток на мониторе, который никто не выбирал: ") + on;
    case audio::CaptureEvent::Released: return QStringLiteral(u"поток снова на нужном устройстве: ") + on;
    }
    // The switch has no default, so a compiler that checks enum switches can point out a new
    // event; its detail alone is returned here.
    return on;
}

QString droppedText(double seconds) {
    return QStringLiteral(u"программа не забирала звук, и звуковой сервер выбросил %1 с; в дорожке на их месте тишина")
        .arg(seconds, 0, 'f', 1);
}

}  // namespace zelmor
