#pragma once

#include "SpeakerRecords.h"

#include <QString>
#include <functional>
#include <optional>

namespace zelmor {

// The voice library, voices.json at the top of a recordings root, and the one way to it. Every
// load-change-save of it runs under one lock that holds across the threads of this process and
// across processes (a lock file beside it), so that two writers who meet (the live session's
// thread and a rename on the main thread, or two copies of the program) both keep what they
// wrote. Reading needs no lock: every write replaces the whole file at once.
class VoiceLibraryFile {
public:
    // The library of the recordings root the program uses.
    static VoiceLibraryFile ofRecordings();
    // The library at the top of another recordings root.
    static VoiceLibraryFile inRoot(const QString& recordingsRoot);

    const QString& path() const { return path_; }

    // Nothing when there is no file; throws the damaged-file error when it cannot be read.
    std::optional<VoiceLibrary> load() const;
    // An absent library is an empty one.
    VoiceLibrary loadOrEmpty() const { return load().value_or(VoiceLibrary{}); }

    // Reads the library (nothing when there is no file), lets `edit` change it and, when `edit`
    // returns true, writes it back in the private-file form; all under the lock. Whatever reading,
    // `edit` or writing throws ends it, and the file then stays as it was.
    void change(const std::function<bool(std::optional<VoiceLibrary>& library)>& edit) const;
    // Runs `work` under the lock, for a writer that replaces the file's bytes itself (an undo).
    // Never nest it or `change` on the same thread.
    void whileLocked(const std::function<void()>& work) const;

private:
    explicit VoiceLibraryFile(QString path) : path_(std::move(path)) {}

    QString path_;
};

}  // namespace zelmor
