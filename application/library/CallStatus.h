#pragma once

#include <QString>

namespace zelmor {

// A call's processing state. Never stored in a file; the transcriber keeps one per folder name.
// Only the payload of the case is ever set, so comparing all fields compares case and payload.
struct CallStatus {
    // In this order.
    enum class Kind { working, failed, audioOnly, queued, ready, unfinished };

    Kind kind = Kind::ready;
    int percent = 0;  // working: 0 to 100
    QString message;  // failed

    static CallStatus working(int percent) { return {Kind::working, percent, {}}; }
    static CallStatus failed(QString message) { return {Kind::failed, 0, std::move(message)}; }
    static CallStatus audioOnly() { return {Kind::audioOnly, 0, {}}; }
    static CallStatus queued() { return {Kind::queued, 0, {}}; }
    static CallStatus ready() { return {Kind::ready, 0, {}}; }
    // The stop could not finish the call (a full disk): its tracks wait to be compressed.
    static CallStatus unfinished() { return {Kind::unfinished, 0, {}}; }

    bool operator==(const CallStatus&) const = default;

    // Edits of the call's files wait while a job rewrites them: while the call is transcribed or
    // waits for it, is summarised, or its recording is still being finished.
    static bool holdsEdits(const CallStatus& status, bool summarizing, bool finishing) {
        return finishing || summarizing || status.kind == Kind::working || status.kind == Kind::queued;
    }

    // The case's name as the views read it: "working", "failed", "audioOnly", "queued", "ready", "unfinished".
    QString kindName() const {
        switch (kind) {
        case Kind::working: return QStringLiteral("working");
        case Kind::failed: return QStringLiteral("failed");
        case Kind::audioOnly: return QStringLiteral("audioOnly");
        case Kind::queued: return QStringLiteral("queued");
        case Kind::ready: return QStringLiteral("ready");
        case Kind::unfinished: return QStringLiteral("unfinished");
        }
        return {};
    }
};

}  // namespace zelmor
