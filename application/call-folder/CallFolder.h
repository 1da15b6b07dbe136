#pragma once

// The names in a call folder that the recorder writes and the readers of a call find, and whether
// a recording writes into a folder now. A target of its own, below the recorder: the library
// links the recorder's module (the export mixes the tracks), so the recorder cannot link the
// library. The recordings root itself is paths::recordingsRoot().

#include <QString>
#include <QtGlobal>
#include <optional>

namespace zelmor::CallFolder {

// A call folder's name: the local time its recording started, as a QDateTime format.
inline constexpr const char* nameFormat = "yyyy-MM-dd_HH-mm-ss";

// The metadata: meta.json from the end of the recording; before it, recording.json, which a
// recovery of a cut-off call turns into meta.json.
inline constexpr const char* metaName = "meta.json";
inline constexpr const char* recordingName = "recording.json";
// The largest either may be: the readers read no more, and no writer writes more. A call's
// metadata holds a few kilobytes (its title, application, attendees and series keys are bounded
// where they enter).
inline constexpr qint64 metadataBound = qint64(1) << 20;

// A track's files: the CAF it is recorded into, the M4A it is compressed into, and the text of
// its transcript. The stem starts the keys of the track in the metadata.
struct Track {
    const char* stem;
    const char* caf;
    const char* m4a;
    const char* text;
};
// The microphone and the system sound.
inline constexpr Track me{"me", "me.caf", "me.m4a", "me.txt"};
inline constexpr Track them{"them", "them.caf", "them.m4a", "them.txt"};

// The lock file: held by whichever process writes the folder's tracks, a recording from its start
// to its stop, a recovery for its pass over the folder.
QString lockPath(const QString& folder);
// Whether a recording, of this process or another, writes into the call folder now.
bool isRecorded(const QString& folder);
// The sentence for a call whose folder is no longer there; none while it is. The library takes a
// missing file for one with nothing to change, so an edit of a call whose whole folder went
// would change nothing and pass for done: an edit asks this first.
std::optional<QString> missing(const QString& folder);

}  // namespace zelmor::CallFolder
