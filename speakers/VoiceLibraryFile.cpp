#include "VoiceLibraryFile.h"

#include "FileLock.h"
#include "Paths.h"
#include "SpeakersKit.h"
#include "SpeakersLog.h"

#include <QDir>
#include <mutex>

namespace zelmor {

namespace {

// One for every library: a program has one, and the lock is held only for a read and a write.
std::mutex& threads() {
    static std::mutex* shared = new std::mutex;  // never released: writers may outlive statics
    return *shared;
}

}  // namespace

VoiceLibraryFile VoiceLibraryFile::ofRecordings() { return inRoot(paths::recordingsRoot()); }

VoiceLibraryFile VoiceLibraryFile::inRoot(const QString& recordingsRoot) {
    return VoiceLibraryFile(QDir(recordingsRoot).filePath(QStringLiteral("voices.json")));
}

std::optional<VoiceLibrary> VoiceLibraryFile::load() const { return SpeakersKit::loadPrivate<VoiceLibrary>(path_); }

void VoiceLibraryFile::whileLocked(const std::function<void()>& work) const {
    std::lock_guard guard(threads());
    // Without a lock file (a root that is missing or not writable) there is nothing another
    // process could have written either; the write then reports what is wrong.
    FileLock processes;
    processes.wait(path_ + QStringLiteral(".lock"));
    work();
}

void VoiceLibraryFile::change(const std::function<bool(std::optional<VoiceLibrary>&)>& edit) const {
    whileLocked([&] {
        std::optional<VoiceLibrary> library = load();
        if (edit(library) && library) {
            SpeakersKit::savePrivate(*library, path_);
            qCDebug(speakersLog).noquote() << QStringLiteral(u"библиотека голосов записана: голосов %1").arg(library->size());
        }
    });
}

}  // namespace zelmor
