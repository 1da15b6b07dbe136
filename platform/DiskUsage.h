#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace zelmor::disk {

// The space the file system allocated to one item, as a disk-usage tool counts it (not the
// file's length: a sparse file takes less). 0 for anything but a regular file, for a link
// whatever it points to, and for an item that cannot be read.
qint64 allocatedSize(const QString& path);

// Receives the name (last component) and allocated size of one regular file of a walk.
using FileVisit = std::function<void(std::string_view name, qint64 bytes)>;

// Visits every regular file at or below `start`, hidden ones included. Links are never
// followed, `start` itself included: a link counts as nothing, so a walk never leaves its tree.
// What cannot be read is skipped.
void walkFiles(const QString& start, const FileVisit& visit);

// The allocated size of every regular file at or below `start` whose name passes `test` (every
// file without one).
qint64 treeSize(const QString& start, const std::function<bool(std::string_view name)>& test = {});

// treeSize of a folder already open (`folder` is a descriptor from an open with O_DIRECTORY,
// read from its start); it stays open.
qint64 folderSize(int folder);

// Removes an item with everything below it; a link is removed as a link, never its target.
// 0, or the system's error of the first part that could not be removed.
int removeTree(const QString& path);

// The names of a folder's entries in the order the file system lists them, hidden ones included,
// "." and ".." left out. Nothing when it cannot be listed, with the system's error in `error`.
// A link at `folder` itself is followed only when `throughLink`.
std::optional<std::vector<QString>> listFolder(const QString& folder, int* error = nullptr, bool throughLink = true);

}  // namespace zelmor::disk
