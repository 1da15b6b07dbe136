#pragma once

#include "CallApp.h"
#include "Meeting.h"
#include "NewVoice.h"

#include <QString>
#include <variant>

namespace zelmor {

// What the island shows: one panel at a time. Two panels are equal when they are the same kind
// with equal payloads.
struct IslandPanel {
    // In this order.
    enum class Kind { meeting, call, callEnded, newVoice, none, record, history };

    Kind kind = Kind::none;
    std::variant<std::monostate, Meeting, CallApp, NewVoice> payload;

    static IslandPanel meeting(Meeting m) { return {Kind::meeting, std::move(m)}; }
    static IslandPanel call(CallApp app) { return {Kind::call, std::move(app)}; }
    static IslandPanel callEnded(CallApp app) { return {Kind::callEnded, std::move(app)}; }
    static IslandPanel newVoice(NewVoice voice) { return {Kind::newVoice, std::move(voice)}; }
    static IslandPanel none() { return {}; }
    static IslandPanel record() { return {Kind::record, {}}; }
    static IslandPanel history() { return {Kind::history, {}}; }

    const Meeting* meetingPayload() const { return std::get_if<Meeting>(&payload); }
    const CallApp* appPayload() const { return std::get_if<CallApp>(&payload); }
    const NewVoice* voicePayload() const { return std::get_if<NewVoice>(&payload); }

    bool operator==(const IslandPanel&) const = default;

    // "meeting", "call", "callEnded", "newVoice", "none", "record" or "history".
    QString kindName() const;
    // The kind with the payload's identity, for the panel trace: "call(demo)".
    QString describe() const;
};

// One name of the recording panel: heard in the call, or only expected from the invitation.
struct Participant {
    QString name;
    bool confirmed = false;

    bool operator==(const Participant&) const = default;
};

}  // namespace zelmor
