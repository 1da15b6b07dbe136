/*
 * Converts voices, segments and reports to and from JSON, and reads the values that the cases of a
 * speaker event share. A report hands its segments and speakers to the codec as whole containers.
 */
#include "SpeakerRecords.h"

#include "JsonCodec.h"

namespace zelmor {

nlohmann::json Voice::toJson() const {
    nlohmann::json out = nlohmann::json::object();
    out["embedding"] = embedding;
    out["seconds"] = seconds;
    out["known"] = known;
    // Left out when there is no guess; fromJson() reads it as the one optional member.
    if (guess) out["guess"] = codec::utf8(*guess);
    return out;
}

Voice Voice::fromJson(const nlohmann::json& value) {
    Voice v;
    v.embedding = codec::decode<std::vector<float>>(codec::member(value, "embedding"));
    v.seconds = codec::toDouble(codec::member(value, "seconds"));
    v.known = codec::toBool(codec::member(value, "known"));
    if (const nlohmann::json* g = codec::optionalMember(value, "guess")) v.guess = codec::toString(*g);
    return v;
}

nlohmann::json Segment::toJson() const {
    return nlohmann::json{{"start", start}, {"end", end}, {"speaker", codec::utf8(speaker)}};
}

Segment Segment::fromJson(const nlohmann::json& value) {
    Segment s;
    s.start = codec::toDouble(codec::member(value, "start"));
    s.end = codec::toDouble(codec::member(value, "end"));
    s.speaker = codec::toString(codec::member(value, "speaker"));
    return s;
}

nlohmann::json Report::toJson() const {
    // The unsure speaker can appear in segments without an entry in speakers, because the session
    // learns no voice for it.
    return nlohmann::json{{"segments", codec::encode(segments)}, {"speakers", codec::encode(speakers)}};
}

Report Report::fromJson(const nlohmann::json& value) {
    Report r;
    r.segments = codec::decode<std::vector<Segment>>(codec::member(value, "segments"));
    r.speakers = codec::decode<std::map<QString, Voice>>(codec::member(value, "speakers"));
    return r;
}

QString SpeakerEvent::name() const {
    // The lambda must compile for each case, so a new case needs this field too.
    return std::visit([](const auto& e) { return e.name; }, value);
}

double SpeakerEvent::at() const {
    return std::visit([](const auto& e) { return e.at; }, value);
}

// Text for the user, such as "ближайший: Анна, расстояние 0.42", not a key to look up.
QString SpeakerEvent::nearest() const {
    return std::visit([](const auto& e) { return e.nearest; }, value);
}

}  // namespace zelmor
