/*
 * Writes prefixed lines to standard error and, except for printLine, to the systemd journal as
 * well. Once installed as Qt's message handler, handle sorts messages by category: those under our
 * prefix get a syslog priority and take the same way as logLine, the others go to the handler that
 * stood before.
 */
#include "Log.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <syslog.h>
#include <systemd/sd-journal.h>

namespace zelmor {

namespace {

std::mutex logMutex;
QtMessageHandler qtHandler = nullptr;
constexpr char ours[] = "zelmor.";

void writeLine(const QByteArray& line) {
    // Text, line end and flush are three calls; the lock keeps lines of several threads from
    // mixing.
    std::lock_guard lock(logMutex);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// The module of a category of ours: its name after "zelmor.".
const char* moduleOf(const char* category) {
    // sizeof counts the closing null, hence the - 1: seven characters are compared and skipped, so
    // "zelmor.recording" gives "recording" and "default" gives null.
    return category && std::strncmp(category, ours, sizeof ours - 1) == 0 ? category + sizeof ours - 1 : nullptr;
}

void writeLine(const char* category, const QString& message, int priority) {
    const QByteArray line = QByteArrayLiteral("Zelmor: ") + message.toUtf8();
    writeLine(line);
    const char* module = moduleOf(category);
    // A negative priority means none: the PRIORITY field is left out of the entry.
    if (priority < 0)
        sd_journal_send("MESSAGE=%s", line.constData(), "SYSLOG_IDENTIFIER=zelmor", "CATEGORY=%s", module ? module : "",
                        nullptr);
    else
        sd_journal_send("MESSAGE=%s", line.constData(), "SYSLOG_IDENTIFIER=zelmor", "CATEGORY=%s", module ? module : "",
                        "PRIORITY=%i", priority, nullptr);
}

void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (!moduleOf(context.category)) {
        if (qtHandler) qtHandler(type, context, message);
        return;
    }
    const int priority = type == QtDebugMsg      ? LOG_DEBUG
                         : type == QtInfoMsg     ? LOG_INFO
                         : type == QtWarningMsg  ? LOG_WARNING
                         : type == QtCriticalMsg ? LOG_ERR
                                                 : LOG_CRIT;
    writeLine(context.category, message, priority);
}

}  // namespace

void printLine(const QString& message) { writeLine(QByteArrayLiteral("Zelmor: ") + message.toUtf8()); }

void logLine(const QLoggingCategory& category, const QString& message) { writeLine(category.categoryName(), message, -1); }

// A second call would get handle back as the earlier handler, and a foreign message would then
// call it without end.
void routeDebugLines() { qtHandler = qInstallMessageHandler(&handle); }

}  // namespace zelmor
