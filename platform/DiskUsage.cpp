#include "DiskUsage.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelmor::disk {

namespace {

qint64 blocksOf(const struct stat& st) { return qint64(st.st_blocks) * 512; }

bool isSelfOrParent(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

// Takes ownership of `fd`, an open folder.
void walkFolder(int fd, const FileVisit& visit) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    const int at = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (isSelfOrParent(name)) continue;
        bool folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISREG(st.st_mode)) visit(name, blocksOf(st));
            folder = S_ISDIR(st.st_mode);
        }
        if (!folder) continue;
        const int sub = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) walkFolder(sub, visit);
    }
    ::closedir(dir);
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
        visit(std::string_view(native.constData() + slash + 1), blocksOf(st));
        return;
    }
    if (!S_ISDIR(st.st_mode)) return;
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) walkFolder(fd, visit);
}

qint64 treeSize(const QString& start, const std::function<bool(std::string_view name)>& test) {
    qint64 total = 0;
    walkFiles(start, [&](std::string_view name, qint64 bytes) {
        if (!test || test(name)) total += bytes;
    });
    return total;
}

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
        errno = 0;
    }
    const int code = errno;
    ::closedir(dir);
    if (code) return fail(code);
    return names;
}

}  // namespace zelmor::disk
