/*
 * Measures, removes and lists what lies on disk. The size of a tree comes from walkOpenFolder,
 * which goes down through folder descriptors and hands each regular file to a visitor; walkFiles
 * opens the start for it, folderSize takes a descriptor already open, and treeSize adds up what
 * walkFiles reports. The walk passes over what it cannot read, whereas removeTree and listFolder
 * report the system's error.
 */
#include "DiskUsage.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <filesystem>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelmor::disk {

namespace {

// st_blocks counts units of 512 bytes whatever the file system's block size: 8 of them are 4096
// bytes.
qint64 blocksOf(const struct stat& st) { return qint64(st.st_blocks) * 512; }

bool isSelfOrParent(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

// Reads the entries of an open folder straight from the kernel (fewer calls than a directory
// stream makes) and leaves `fd` open. The buffer is on the heap: a deep tree must not use up the
// stack.
void walkOpenFolder(int fd, const FileVisit& visit) {
    constexpr size_t size = 8192;
    const std::unique_ptr<char[]> room(new char[size]);
    char* const buffer = room.get();
    for (;;) {
        const ssize_t length = ::getdents64(fd, buffer, size);
        if (length < 0 && errno == EINTR) continue;
        if (length <= 0) return;
        for (ssize_t at = 0; at < length;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            // Entries differ in length, so each one tells where the next begins. The step is taken
            // here because the checks below leave by continue.
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (isSelfOrParent(name)) continue;
            bool folder = entry->d_type == DT_DIR;
            // d_type spares folders and links a stat call. A regular file needs one for its size,
            // and some file systems answer DT_UNKNOWN, which only the stat can settle.
            if (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                // The name points into the buffer that the next getdents64 overwrites, so a
                // visitor that keeps it must copy it.
                if (S_ISREG(st.st_mode)) visit(name, blocksOf(st));
                folder = S_ISDIR(st.st_mode);
            }
            if (!folder) continue;
            // O_NOFOLLOW holds even if a link took the folder's place since its entry was read.
            // One descriptor stays open per level of depth.
            const int sub = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) continue;
            walkOpenFolder(sub, visit);
            ::close(sub);
        }
    }
}

}  // namespace

qint64 allocatedSize(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return blocksOf(st);
}

void walkFiles(const QString& start, const FileVisit& visit) {
    const QByteArray native = QFile::encodeName(start);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) return;
    if (S_ISREG(st.st_mode)) {
        const qsizetype slash = native.lastIndexOf('/');
        // Without a slash lastIndexOf gives -1, and the name starts at 0: the whole path.
        visit(std::string_view(native.constData() + slash + 1), blocksOf(st));
        return;
    }
    if (!S_ISDIR(st.st_mode)) return;
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    walkOpenFolder(fd, visit);
    ::close(fd);
}

// The walk moves the descriptor's read position to the end, so a second call needs it set back to
// the start.
qint64 folderSize(int folder) {
    qint64 total = 0;
    walkOpenFolder(folder, [&](std::string_view, qint64 bytes) { total += bytes; });
    return total;
}

qint64 treeSize(const QString& start, const std::function<bool(std::string_view name)>& test) {
    qint64 total = 0;
    walkFiles(start, [&](std::string_view name, qint64 bytes) {
        if (!test || test(name)) total += bytes;
    });
    return total;
}

// A path that does not exist is no error and gives 0.
int removeTree(const QString& path) {
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), error);
    return error.value();
}

std::optional<std::vector<QString>> listFolder(const QString& folder, int* error, bool throughLink) {
    auto fail = [&](int code) -> std::optional<std::vector<QString>> {
        if (error) *error = code;
        return std::nullopt;
    };
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (throughLink ? 0 : O_NOFOLLOW);
    const int fd = ::open(QFile::encodeName(folder).constData(), flags);
    if (fd < 0) return fail(errno);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int code = errno;
        ::close(fd);
        return fail(code);
    }
    std::vector<QString> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (!isSelfOrParent(entry->d_name)) names.push_back(QFile::decodeName(entry->d_name));
        // readdir returns null both at the end and on failure, and only errno tells them apart. It
        // is cleared before each call, since decoding or storing a name may have set it.
        errno = 0;
    }
    // Saved before closedir, which may change errno and also closes fd.
    const int code = errno;
    ::closedir(dir);
    if (code) return fail(code);
    return names;
}

}  // namespace zelmor::disk
