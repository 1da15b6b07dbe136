#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace zelmor {

// How much disk space the system takes, and for what: eight fixed rows, each the space the file
// system allocated to the regular files of its places. Links are never followed.
struct StorageInfo {
    struct Part {
        QString title;  // also the row's identity
        QString note;
        qint64 bytes = 0;
        // The kit palette's colour: "blue", "green", "purple", "amber", "red", "gray", or the
        // speaker colours "orange" and "pink".
        QString color;

        bool operator==(const Part&) const = default;
    };

    std::vector<Part> parts;  // always the eight rows, in their order
    qint64 shared = 0;        // as the caller passed it: model bytes that are clones of another program's
    qint64 caches = 0;        // the cache folder's bytes, as in its row

    bool operator==(const StorageInfo&) const = default;

    // Walks every place anew. Only reads; never fails; any thread.
    static StorageInfo measure(qint64 shared);
    // Removes every entry of the cache folder, in listing order, the folder itself kept. Succeeds
    // when the folder is missing or was emptied; otherwise throws ZelmorError with the system's
    // text and the path of what failed (entries removed before it stay removed).
    static void clearCaches();
    // The application's own folder in the user's cache folder.
    static std::optional<QString> cachesFolder();
    // The allocated size of one item: 0 unless it is a regular file.
    static qint64 allocatedSize(const QString& path);
};

}  // namespace zelmor
