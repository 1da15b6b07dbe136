/*
 * Decides from the programs using sound whether a known call application is in a call, and reports
 * starts and ends. The timer made by start() calls poll(), which asks currentApp(); that hands a
 * snapshot of the processes to match(), which walks the table. poll() then moves active, candidate
 * and freeSince, the state that lasts from one poll to the next. The callbacks run inside poll(),
 * after that state has changed.
 */
#include "CallDetector.h"

#include "CalendarLog.h"

#include <QCoreApplication>
#include <QThread>
#include <chrono>

namespace zelmor {

namespace {

constexpr qint64 endAfterMs = 20 * 1000;

// The suffixes that distributions and vendors give the same program's release channels and
// builds ("firefox-esr", "google-chrome-stable", "discord-canary", "chromium-freeworld"); any
// other continuation names another program.
const QStringList channels{"stable", "beta", "dev", "unstable", "nightly", "canary", "ptb", "esr", "insiders",
                           "bin", "corporate", "developer-edition", "freeworld"};

bool isKey(const QString& id, const QString& key) {
    if (!id.startsWith(key)) return false;
    if (id.size() == key.size()) return true;
    // With the key "firefox", "firefox-esr" has "-" at index 7 and the rest, "esr", is a channel,
    // so it matches; "chrome-remote-desktop" does not match "chrome". The id is longer than the
    // key here, so at() stays in range.
    return id.at(key.size()) == QLatin1Char('-') && channels.contains(id.mid(key.size() + 1));
}

bool matches(const AudioProcess& process, const CallDetector::KnownApp& row) {
    for (const QString& id : process.ids) {
        // Every string starts with the empty string, so without the first test a row that has no
        // prefix would match any process with an id.
        if (!row.prefix.isEmpty() && id.startsWith(row.prefix)) return true;
        for (const QString& key : row.linuxKeys)
            if (isKey(id, key)) return true;
    }
    return false;
}

}  // namespace

CallDetector::CallDetector(QObject* parent) : QObject(parent) {
    // The first poll should find the server's listing ready.
    audio::PulseProcessWatch::shared();
}

// Order matters because match() returns the first fitting row: the dedicated call programs stand
// above the browsers and win when both use the microphone.
const std::vector<CallDetector::KnownApp>& CallDetector::knownApps() {
    auto row = [](const char* prefix, QStringList linux, const char* id, const QString& name, bool browser,
                  bool needsOutput) {
        return KnownApp{QString::fromLatin1(prefix), std::move(linux), CallApp{QString::fromLatin1(id), name, browser},
                        needsOutput};
    };
    // The Linux keys are executable names, application ids and sandbox ids of each program.
    static const std::vector<KnownApp> table{
        row("us.zoom.", {"zoom"}, "zoom", "Zoom", false, false),
        row("com.microsoft.teams", {"teams-for-linux", "teams"}, "teams", "Teams", false, false),
        row("com.apple.FaceTime", {}, "facetime", "FaceTime", false, false),
        row("com.apple.avconferenced", {}, "facetime", "FaceTime", false, false),
        row("com.tinyspeck.slackmacgap", {"slack", "com.slack.Slack"}, "slack", "Slack", false, true),
        row("ru.keepcoder.Telegram", {"telegram-desktop", "Telegram", "org.telegram.desktop"}, "telegram", "Telegram",
            false, true),
        row("org.telegram.desktop", {}, "telegram", "Telegram", false, true),
        row("com.tdesktop.Telegram", {}, "telegram", "Telegram", false, true),
        row("net.whatsapp.WhatsApp", {}, "whatsapp", "WhatsApp", false, true),
        // Discord's test builds name their program without a dash.
        row("com.hnc.Discord",
            {"Discord", "discord", "com.discordapp.Discord", "DiscordCanary", "DiscordPTB", "com.discordapp.DiscordCanary"},
            "discord", "Discord", false, true),
        row("com.google.Chrome", {"chrome", "google-chrome", "com.google.Chrome"}, "chrome", "Chrome", true, false),
        // Debian's own build of the same browser, which has no bundle prefix; "chrome" is no
        // prefix of its names.
        row("", {"chromium", "chromium-browser", "org.chromium.Chromium"}, "chromium", "Chromium", true, false),
        row("com.apple.WebKit", {}, "safari", "Safari", true, false),
        row("com.apple.Safari", {}, "safari", "Safari", true, false),
        row("company.thebrowser", {}, "arc", "Arc", true, false),
        row("ru.yandex.desktop.yandex-browser", {"yandex_browser", "yandex-browser"}, "yandex",
            QStringLiteral(u"Яндекс Браузер"), true, false),
        row("com.microsoft.edgemac", {"msedge", "microsoft-edge", "com.microsoft.Edge"}, "edge", "Edge", true, false),
        row("com.brave.Browser", {"brave", "brave-browser", "com.brave.Browser"}, "brave", "Brave", true, false),
        row("org.mozilla.", {"firefox", "org.mozilla.firefox"}, "firefox", "Firefox", true, false),
    };
    return table;
}

std::vector<AudioProcess> CallDetector::audioProcesses() { return audio::PulseProcessWatch::shared().snapshot(); }

std::optional<CallApp> CallDetector::match(const std::vector<AudioProcess>& processes) {
    for (const KnownApp& row : knownApps()) {
        // The flags are gathered over all matching processes, because a program may record in one
        // process and play in another.
        bool input = false;
        bool output = false;
        for (const AudioProcess& p : processes) {
            if (!matches(p, row)) continue;
            input = input || p.input;
            output = output || p.output;
        }
        // Slack recording without playing is passed over and the search goes on to later rows; for
        // Zoom the input is enough.
        if (input && (!row.needsOutput || output)) return row.app;
    }
    return std::nullopt;
}

std::optional<CallApp> CallDetector::currentApp() { return match(audioProcesses()); }

void CallDetector::start() {
    if (timer_) return;
    timer_ = new QTimer(this);
    timer_->setInterval(2000);
    // Qt's coarse timers may fire up to 5 % late: the nearest thing to a tolerance.
    timer_->setTimerType(Qt::CoarseTimer);
    connect(timer_, &QTimer::timeout, this, [this] {
        Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
        poll(std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count());
    });
    timer_->start();
}

void CallDetector::poll(double now) {
    const std::optional<CallApp> app = currentApp();
    if (app) {
        // Any known application interrupts the silence, even one other than active, so the 20 s
        // start over.
        freeSince.reset();
        if (app == active) {
            candidate.reset();
            return;
        }
        // With none of them active, sightings of A, B, A leave hits at 1 and start nothing; A, A
        // reaches 2 and starts A.
        if (candidate && candidate->app == *app) ++candidate->hits;
        else candidate = Candidate{*app, 1};
        if (candidate->hits >= 2) {
            qCDebug(calendarLog).noquote() << QStringLiteral(u"звонок: %1 пользуется звуком").arg(app->id);
            // A new application replaces active directly: onStart comes for it, with no onEnd for
            // the one before.
            active = app;
            candidate.reset();
            if (onStart) onStart(*app);
        }
        return;
    }
    candidate.reset();
    if (!active) return;
    if (!freeSince) freeSince = now;
    // With the first free poll at 100 s, a poll at 120 s gives exactly 20000 ms and does not end
    // the call; one at 122 s does.
    if ((now - *freeSince) * 1000 > double(endAfterMs)) {
        // Copied, because active is cleared before onEnd runs and the callback still needs the
        // application.
        const CallApp ended = *active;
        qCDebug(calendarLog).noquote() << QStringLiteral(u"звонок: %1 больше не пользуется звуком").arg(ended.id);
        active.reset();
        freeSince.reset();
        if (onEnd) onEnd(ended);
    }
}

}  // namespace zelmor
