#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// Finishes the files of call folders. A track is recorded as CAF (me.caf, them.caf) and kept as
// AAC in M4A (me.m4a, them.m4a): its compression becomes the M4A only once it reads back with
// about the CAF's length, and only then does the CAF go, so that a failure anywhere keeps what was
// recorded. The recorder finishes its tracks at the stop through these; what a crash or a full
// disk left unfinished (tracks still as CAF, a recording.json without meta.json) is repaired by
// the recovery, at the launch and whenever there is room again.
namespace zelmor::CallFinisher {

// "me.m4a" -> "me.part.m4a": the name the AAC file has while it is written.
QString partPath(const QString& m4aPath);

// Compresses the CAF beside `m4aPath` into it, checking the result first; throws ZelmorError.
// No CAF: nothing to do.
void compress(const QString& m4aPath);
// The part file, made from `frames` of the CAF, replaces the CAF as the track's M4A once it
// reads back with about as many frames; throws ZelmorError. On every failure the CAF stays.
void putInPlace(const QString& m4aPath, long long frames);
// Encodes a CAF file as AAC into `target`; returns the frames read. Throws ZelmorError.
long long encodeAAC(const QString& cafPath, const QString& target);

// The text for a call folder whose tracks wait as CAF on a disk without the room to finish
// them: that the call is kept, and how much must be freed; none when there is room.
std::optional<QString> noRoomText(const QString& folder);
// The text of a metadata file: pretty-printed, keys sorted, slashes escaped. Beyond
// CallFolder::metadataBound, which its readers read no further than, only the recorder's own keys
// are kept (the start, the length, the tracks and their offsets, the recovery's mark), so that the
// call stays readable. Throws what the JSON writer throws.
std::string metadataText(nlohmann::json meta);
// Repairs the call folders of recordings that were cut off; returns how many got a meta.json.
int recoverInterrupted();

}  // namespace zelmor::CallFinisher
