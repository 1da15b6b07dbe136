#include "SystemAudioTap.h"

#include "AudioError.h"
#include "Log.h"
#include "ZelmorError.h"

namespace zelmor {

void SystemAudioTap::start(Handler handler) {
    audio::CaptureOptions options;
    options.device = audio::defaultMonitor;
    options.rate = 48000;
    options.channels = 2;
    options.threadName = queueLabel;
    options.streamName = "Zelmor: звук системы";
    options.followDefaultSink = true;
    auto onFrames = [handler = std::move(handler)](const audio::AudioBuffer& buffer, double time) {
        if (buffer.frames > 0) handler(buffer, time);
    };
    auto onEvent = [](audio::CaptureEvent event, const std::string& detail) {
        if (event == audio::CaptureEvent::Failed)
            logLine(QStringLiteral("звук системы прервался: ") + QString::fromStdString(detail));
        else if (event == audio::CaptureEvent::DefaultChanged)
            logLine(QStringLiteral("звук системы: вывод по умолчанию теперь ") + QString::fromStdString(detail));
    };
    try {
        capture_.start(options, std::move(onFrames), std::move(onEvent));
    } catch (const audio::AudioError& e) {
        capture_.stop();
        throw ZelmorError(QStringLiteral("Не удалось захватить звук системы (") + QString::fromStdString(e.step) +
                          QStringLiteral(", код ") + QString::number(e.code) +
                          QStringLiteral("). Проверь, что звуковой сервер (PulseAudio или PipeWire) запущен."));
    }
}

void SystemAudioTap::stop() { capture_.stop(); }

}  // namespace zelmor
