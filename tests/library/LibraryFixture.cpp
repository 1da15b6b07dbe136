/*
 * Gives each test an empty recordings root and helpers that put call folders and JSON files in it.
 * root() creates a temporary directory on first use and points ZELMOR_HOME at it. SetUp() empties
 * that directory but keeps it, so its path holds for the whole process.
 */
#include "LibraryFixture.h"


#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sys/stat.h>

namespace zelmor::test {

QString LibraryTest::root() {
    static QTemporaryDir dir;
    // A static's initialiser runs once, so the variable is set before root() first returns a path.
    static const bool set = [] {
        qputenv("ZELMOR_HOME", dir.path().toUtf8());
        return true;
    }();
    (void)set;
    return dir.path();
}

void LibraryTest::SetUp() {
    QDir r(root());
    for (const QFileInfo& e : r.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // A link to a directory is removed as a link, so its target keeps its contents.
        if (e.isDir() && !e.isSymLink()) QDir(e.filePath()).removeRecursively();
        else QFile::remove(e.filePath());
    }
}

QString LibraryTest::makeCall(const QString& name, const nlohmann::json& meta) {
    const QString folder = QDir(root()).filePath(name);
    QDir().mkpath(folder);
    writeJson(folder + "/meta.json", meta);
    return folder;
}

void LibraryTest::writeJson(const QString& path, const nlohmann::json& value) {
    writeFile(path, QByteArray::fromStdString(value.dump()));
}

nlohmann::json LibraryTest::readJson(const QString& path) {
    const QByteArray bytes = readFile(path);
    // With exceptions off, broken text gives a discarded value instead of a throw.
    return nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
}

void LibraryTest::writeTranscript(const QString& folder,
                                  const std::vector<std::tuple<double, double, QString, QString>>& phrases) {
    nlohmann::json segments = nlohmann::json::array();
    for (const auto& [start, end, speaker, text] : phrases)
        segments.push_back({{"start", start}, {"end", end}, {"speaker", speaker.toStdString()}, {"text", text.toStdString()}});
    writeJson(folder + "/transcript.json", {{"segments", segments}});
}

int LibraryTest::mode(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

}  // namespace zelmor::test
