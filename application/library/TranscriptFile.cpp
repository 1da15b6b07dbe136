/*
 * Keeps a call's phrases in its folder as JSON, which can be read back, and as Markdown, which is
 * only written here. Both forms are built whole in memory from the segments and handed to the
 * library's bounded atomic write. Saving does not look at the transcript already there, so a
 * damaged one survives only if keepDamaged runs before save.
 */
#include "TranscriptFile.h"

#include "Json.h"
#include "LibraryFiles.h"
#include "TextHelpers.h"
#include "ZelmorError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace zelmor {

QString TranscriptFile::path(const QString& folder) { return library::filePath(folder, QLatin1String(fileName)); }

QString TranscriptFile::markdownPath(const QString& folder) { return library::filePath(folder, QLatin1String(markdownName)); }

// The ordered JSON type keeps keys as inserted: start, end, speaker, text. No phrases still give a
// "segments" array, an empty one.
QByteArray TranscriptFile::encoded() const {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Phrase& p : segments) {
        nlohmann::ordered_json phrase = nlohmann::ordered_json::object();
        phrase["start"] = p.start;
        phrase["end"] = p.end;
        phrase["speaker"] = p.speaker.toStdString();
        phrase["text"] = p.text.toStdString();
        list.push_back(std::move(phrase));
    }
    nlohmann::ordered_json file = nlohmann::ordered_json::object();
    file["segments"] = std::move(list);
    return QByteArray::fromStdString(json::dump(file, json::prettyUnescaped));
}

TranscriptFile TranscriptFile::read(const QString& folder) {
    const QString file = path(folder);
    // A file over its bound throws here, so nullopt leaves a missing, unreadable or non-regular
    // file.
    const std::optional<QByteArray> bytes = library::readForEdit(file);
    if (!bytes) throw ZelmorError(QStringLiteral(u"Не удалось прочитать файл ") + file);
    std::optional<TranscriptFile> decoded = decode(*bytes);
    if (!decoded) throw library::damagedFile(file);
    return std::move(*decoded);
}

// Missing, oversized and undecodable files all end as nullopt; a caller that must tell them apart
// needs read.
std::optional<TranscriptFile> TranscriptFile::tryRead(const QString& folder) {
    const std::optional<QByteArray> bytes = library::readBytes(path(folder));
    if (!bytes) return std::nullopt;
    return decode(*bytes);
}

QString TranscriptFile::markdown(const QString& folderName) const {
    QStringList blocks;
    const QString* blockSpeaker = nullptr;
    for (const Phrase& p : segments) {
        // Phrases by A at 0 s, A at 4 s and B at 9 s give two blocks, stamped 0 and 9 s.
        if (blockSpeaker && *blockSpeaker == p.speaker) {
            blocks.last() += QLatin1Char(' ') + p.text;
            continue;
        }
        blocks.append(QStringLiteral("**[") + clockText(p.start) + QStringLiteral("] ") + p.speaker +
                      QStringLiteral(":** ") + p.text);
        blockSpeaker = &p.speaker;
    }
    return QStringLiteral(u"# Звонок ") + folderName + QStringLiteral("\n\n") + blocks.join(QStringLiteral("\n\n")) +
           QLatin1Char('\n');
}

void TranscriptFile::keepDamaged(const QString& folder) {
    const QString file = path(folder);
    const QFileInfo info(file);
    if (!info.exists() || info.isSymLink() || !info.isFile()) return;
    // An oversized or unreadable file gives no bytes and so counts as damaged.
    const std::optional<QByteArray> bytes = library::readBytes(file);
    if (bytes && decode(*bytes)) return;
    for (int n = 1; n < 1000; ++n) {
        const QString aside = library::filePath(
            folder, n == 1 ? QStringLiteral("transcript.damaged.json") : QStringLiteral("transcript.damaged-%1.json").arg(n));
        // exists() follows links and is false for a dangling one, hence the second test.
        if (QFileInfo::exists(aside) || QFileInfo(aside).isSymLink()) continue;
        if (QFile::rename(file, aside)) return;
        break;
    }
    throw ZelmorError(QStringLiteral(u"Не удалось отложить повреждённую расшифровку ") + file);
}

void TranscriptFile::save(const QString& folder) const { library::writeBytes(path(folder), encoded()); }

void TranscriptFile::saveMarkdown(const QString& folder) const {
    // Without cleanPath a trailing slash would leave the name empty.
    const QString name = QFileInfo(QDir::cleanPath(folder)).fileName();
    library::writeBytes(markdownPath(folder), markdown(name).toUtf8());
}

}  // namespace zelmor
