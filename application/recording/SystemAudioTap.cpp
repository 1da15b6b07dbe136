/*
 * Keeps a capture stream on the default output's monitor and passes its buffers to one handler.
 * The capture object is made, replaced and dropped on the serial watch queue, so start, stop,
 * running and reopening take turns. A failure event, which comes on the capture's thread, only
 * queues work there. The reopening then builds a new capture and, while that fails, schedules
 * itself again until stop() clears the wanted flag.
 */
#include "SystemAudioTap.h"

#include "AudioError.h"
#include "HostClock.h"
#include "RecordingLog.h"
#include "SoundErrorText.h"
#include "TrackWriter.h"
#include "ZelmorError.h"

namespace zelmor {

void SystemAudioTap::start(Handler handler) {
    // Both fields are set before the stream opens: buffers can come as soon as it starts, and a
    // reopening gives up unless wanted_ is true.
    handler_ = std::move(handler);
    wanted_ = true;
    try {
        watch_.sync([this] { open(); });
    } catch (...) {
        stop();
        throw;
    }
}

void SystemAudioTap::stop() {
    // Cleared before the queue is entered, so that a reopening already waiting there returns at
    // its first check and does not bring the capture back.
    wanted_ = false;
    watch_.sync([this] { capture_.reset(); });
}

bool SystemAudioTap::running() {
    bool runs = false;
    watch_.sync([&] { runs = capture_ && capture_->running(); });
    return runs;
}

void SystemAudioTap::open() {
    audio::CaptureOptions options;
    options.device = audio::defaultMonitor;
    options.rate = TrackWriter::sampleRate;  // the track's own: nothing to convert
    options.channels = 2;
    options.threadName = queueLabel;
    options.streamName = "Zelmor: звук системы";
    options.followDefaultSink = true;
    auto onFrames = [this](const audio::AudioBuffer& buffer, double time) {
        if (buffer.frames > 0) handler_(buffer, time);
    };
    auto capture = std::make_unique<audio::PulseCapture>();
    // The callback lives in the capture: its pointer outlives every call.
    auto onEvent = [this, cap = capture.get(), seen = 0.0](audio::CaptureEvent event,
                                                           const std::string& detail) mutable {
        qCDebug(recordingLog).noquote() << QStringLiteral(u"звук системы: ") + captureEventText(event, detail);
        if (event == audio::CaptureEvent::Failed) {
            logLine(recordingLog(), QStringLiteral("звук системы прервался: ") + QString::fromStdString(detail));
            // Not here on the capture's own thread: reopening stops that thread.
            watch_.async([this] {
                lostAt_ = audio::hostClockNow();
                failureLogged_ = false;
            });
            // Queued after the block above, so lostAt_ is set before the first attempt measures
            // its time from it.
            watch_.asyncAfter(settle, [this] { reopen(); });
        } else if (event == audio::CaptureEvent::Overflow) {
            const double lost = cap->dropped() - seen;
            seen += lost;
            dropped_ = dropped_.load() + lost;
            logLine(recordingLog(), QStringLiteral(u"звук системы: ") + droppedText(lost));
        } else if (event == audio::CaptureEvent::DefaultChanged) {
            logLine(recordingLog(), QStringLiteral("звук системы: вывод по умолчанию теперь ") + QString::fromStdString(detail));
        }
    };
    // The old stream ends before the new one starts. If the start throws, capture_ stays empty, so
    // running() says false and a later reopening does not take the old stream for a live one.
    capture_.reset();
    try {
        capture->start(options, std::move(onFrames), std::move(onEvent));
    } catch (const audio::AudioError& e) {
        throw ZelmorError(QStringLiteral("Не удалось захватить звук системы (") + QString::fromUtf8(audio::stepWord(e.step)) +
                          QStringLiteral(", код ") + QString::number(e.code) +
                          QStringLiteral("). Проверь, что звуковой сервер (PulseAudio или PipeWire) запущен."));
    }
    logLine(recordingLog(), QStringLiteral(u"звук системы: поток открыт на ") +
                                openedOnText(capture->deviceName(), capture->openedDescription(), capture->rate(),
                                             capture->channels()));
    capture_ = std::move(capture);
}

void SystemAudioTap::reopen() {
    // Several failures can queue several reopenings; once one has succeeded, the others end here.
    if (!wanted_ || (capture_ && capture_->running())) return;
    try {
        open();
        logLine(recordingLog(), QStringLiteral("звук системы переподключён"));
    } catch (const ZelmorError& e) {
        // One line per loss, however often it is tried while the server is away.
        if (!failureLogged_) logLine(recordingLog(), QStringLiteral("звук системы не открылся: ") + e.message);
        failureLogged_ = true;
        // Counted from the loss, not from the last attempt: a try that fails 5 s after it is
        // repeated in 0.2 s, one that fails 12 s after it in 4 s.
        const bool soon = audio::hostClockNow() - lostAt_ < quickFor;
        watch_.asyncAfter(soon ? quickRetry : retry, [this] { reopen(); });
    }
}

}  // namespace zelmor
