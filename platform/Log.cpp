#include "Log.h"

#include <cstdio>
#include <mutex>
#include <systemd/sd-journal.h>

namespace zelmor {

namespace {

std::mutex logMutex;

void writeLine(const QByteArray& line) {
    std::lock_guard lock(logMutex);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace

void printLine(const QString& message) { writeLine(QByteArrayLiteral("Zelmor: ") + message.toUtf8()); }

void logLine(const QString& category, const QString& message) {
    const QByteArray line = QByteArrayLiteral("Zelmor: ") + message.toUtf8();
    writeLine(line);
    if (category.isEmpty())
        sd_journal_send("MESSAGE=%s", line.constData(), "SYSLOG_IDENTIFIER=zelmor", nullptr);
    else
        sd_journal_send("MESSAGE=%s", line.constData(), "SYSLOG_IDENTIFIER=zelmor", "CATEGORY=%s",
                        category.toUtf8().constData(), nullptr);
}

void logLine(const QString& message) { logLine(QString(), message); }

}  // namespace zelmor
