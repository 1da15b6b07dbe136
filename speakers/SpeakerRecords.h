#pragma once

#include <QString>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace zelmor {

// One voice: an entry of the voice library or one speaker of a call's analysis.
struct Voice {
    std::vector<float> embedding;  // unit length, or as the engine gave it
    double seconds = 0;            // speech behind the embedding; summed, never capped
    bool known = false;            // the user gave or confirmed its name
    std::optional<QString> guess;  // a library name this voice may be

    nlohmann::json toJson() const;
    static Voice fromJson(const nlohmann::json& value);
};

// One diarized stretch of the other side's track.
struct Segment {
    double start = 0;  // seconds from the start of the track
    double end = 0;
    QString speaker;

    nlohmann::json toJson() const;
    static Segment fromJson(const nlohmann::json& value);
};

// The voice library (voices.json): names of known voices to their voices.
using VoiceLibrary = std::map<QString, Voice>;

// A call's speaker analysis (speakers.json).
struct Report {
    std::vector<Segment> segments;
    std::map<QString, Voice> speakers;  // label or name to voice

    nlohmann::json toJson() const;
    static Report fromJson(const nlohmann::json& value);
};

// A closed range of seconds, both ends included.
struct TimeRange {
    double lower = 0;
    double upper = 0;
};

// What the speaker session says about a voice it hears.
struct SpeakerEvent {
    struct Recognized {
        QString name;
        double at = 0;
        QString nearest;
    };
    struct New {
        QString name;
        double at = 0;
        QString nearest;
        TimeRange clip;
    };
    struct Maybe {
        QString name;
        QString guess;
        bool sure = false;
        double at = 0;
        QString nearest;
        TimeRange clip;
    };
    using Value = std::variant<Recognized, New, Maybe>;

    SpeakerEvent(Recognized e) : value(std::move(e)) {}
    SpeakerEvent(New e) : value(std::move(e)) {}
    SpeakerEvent(Maybe e) : value(std::move(e)) {}

    const Recognized* recognized() const { return std::get_if<Recognized>(&value); }
    const New* asNew() const { return std::get_if<New>(&value); }
    const Maybe* maybe() const { return std::get_if<Maybe>(&value); }
    // The values every case has.
    QString name() const;
    double at() const;
    QString nearest() const;

    Value value;
};

}  // namespace zelmor
