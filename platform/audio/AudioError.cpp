/*
 * Puts the audio layer's failures into Russian words: the step that failed, and the reason behind
 * an FFmpeg or a PulseAudio error number. The three functions are plain lookups without shared
 * state, and each has a fallback, so a caller gets a text for any value. AacWriter, for one,
 * passes the result of ffmpegErrorText() on as the message of its AudioError.
 */
#include "AudioError.h"

#include "ErrorText.h"

#include <QString>
#include <pulse/def.h>

extern "C" {
#include <libavutil/error.h>
}

namespace zelmor::audio {

const char* stepWord(AudioStep step) {
    switch (step) {
    case AudioStep::device: return "устройство";
    case AudioStep::format: return "формат";
    case AudioStep::makeStream: return "создание потока";
    case AudioStep::connect: return "поток";
    case AudioStep::start: return "старт";
    case AudioStep::open: return "открытие";
    case AudioStep::read: return "чтение";
    case AudioStep::decode: return "декодирование";
    case AudioStep::convert: return "преобразование";
    case AudioStep::seek: return "перемотка";
    case AudioStep::create: return "создание файла";
    case AudioStep::encode: return "сжатие";
    case AudioStep::write: return "запись";
    }
    // Reached only by a value that is none of the enumerators; a new step needs its own case
    // above, or messages will show this general word.
    return "звук";
}

std::string ffmpegErrorText(int code) {
    // System errors are negated errno values; FFmpeg's own are tags of four letters.
    constexpr int highestErrno = 4095;
    // AVERROR(ENOENT) is -2 on Linux and is looked up as system error 2. FFmpeg's tags are far
    // larger in size, AVERROR_EOF being -541478725, so the two ranges do not meet.
    if (code < 0 && -code <= highestErrno) return systemErrorText(-code).toStdString();
    switch (code) {
    case AVERROR_INVALIDDATA: return "Файл звука повреждён";
    case AVERROR_EOF: return "Файл звука обрывается";
    case AVERROR_STREAM_NOT_FOUND: return "В файле нет звука";
    case AVERROR_DECODER_NOT_FOUND: return "Нет декодера для этого звука";
    case AVERROR_DEMUXER_NOT_FOUND: return "Неизвестный формат файла звука";
    case AVERROR_ENCODER_NOT_FOUND: return "Нет кодировщика звука";
    case AVERROR_MUXER_NOT_FOUND: return "Нет записи файлов этого формата";
    case AVERROR_PATCHWELCOME: return "Этот звук не поддерживается";
    // AacWriter also raises AVERROR_BUG itself, when the encoder gives no usable configuration for
    // a draft or a packet that does not fit an ADTS frame.
    case AVERROR_BUG:
    case AVERROR_BUG2: return "Внутренняя ошибка обработки звука";
    }
    // The number is kept in the text so that an unlisted code can still be told from others; zero
    // and positive values end up here too.
    return QStringLiteral(u"Ошибка обработки звука (код %1)").arg(code).toStdString();
}

// Takes PulseAudio's positive PA_ERR_ numbers, as pa_context_errno() returns them, and not the
// negated form. The texts begin in lower case, unlike those of ffmpegErrorText(), so they read as
// part of a longer sentence.
std::string serverErrorText(int code) {
    switch (code) {
    case PA_OK: return "без ошибки";
    case PA_ERR_ACCESS: return "нет доступа";
    case PA_ERR_COMMAND: return "неизвестная команда";
    case PA_ERR_INVALID: return "неверный аргумент";
    case PA_ERR_EXIST: return "уже существует";
    case PA_ERR_NOENTITY: return "нет такого устройства или потока";
    case PA_ERR_CONNECTIONREFUSED: return "звуковой сервер не принял соединение";
    case PA_ERR_PROTOCOL: return "ошибка протокола";
    case PA_ERR_TIMEOUT: return "звуковой сервер не ответил вовремя";
    case PA_ERR_AUTHKEY: return "нет ключа доступа к звуковому серверу";
    case PA_ERR_INTERNAL: return "внутренняя ошибка";
    case PA_ERR_CONNECTIONTERMINATED: return "соединение со звуковым сервером прервано";
    case PA_ERR_KILLED: return "поток закрыт";
    case PA_ERR_INVALIDSERVER: return "неверный адрес звукового сервера";
    case PA_ERR_MODINITFAILED: return "модуль звукового сервера не запустился";
    case PA_ERR_BADSTATE: return "неверное состояние";
    case PA_ERR_NODATA: return "нет данных";
    case PA_ERR_VERSION: return "несовместимая версия протокола";
    case PA_ERR_TOOLARGE: return "слишком много данных";
    case PA_ERR_NOTSUPPORTED: return "не поддерживается";
    case PA_ERR_UNKNOWN: return "неизвестная ошибка";
    case PA_ERR_NOEXTENSION: return "нет такого расширения";
    case PA_ERR_OBSOLETE: return "устаревшая возможность";
    case PA_ERR_NOTIMPLEMENTED: return "не реализовано";
    case PA_ERR_FORKED: return "процесс раздвоился";
    case PA_ERR_IO: return "ошибка ввода-вывода";
    case PA_ERR_BUSY: return "устройство занято";
    }
    // Covers numbers that have no case above, such as one added by a later PulseAudio library.
    return QStringLiteral(u"ошибка звукового сервера (код %1)").arg(code).toStdString();
}

}  // namespace zelmor::audio
