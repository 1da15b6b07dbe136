#include "TranscriptFile.h"

#include "Json.h"
#include "LibraryFiles.h"
#include "TextHelpers.h"
#include "ZelmorError.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace zelmor {

namespace {

const nlohmann::json* field(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

QString TranscriptFile::path(const QString& folder) { return library::filePath(folder, QStringLiteral("transcript.json")); }

QString TranscriptFile::markdownPath(const QString& folder) {
    return library::filePath(folder, QStringLiteral("transcript.md"));
}

std::optional<TranscriptFile> TranscriptFile::decode(const QByteArray& bytes) {
    const nlohmann::json value = library::parseJson(bytes);
    if (!value.is_object()) return std::nullopt;
    const nlohmann::json* segments = field(value, "segments");
    if (!segments || !segments->is_array()) return std::nullopt;
    TranscriptFile out;
    out.segments.reserve(segments->size());
    for (const nlohmann::json& s : *segments) {
        if (!s.is_object()) return std::nullopt;
        const nlohmann::json* start = field(s, "start");
        const nlohmann::json* end = field(s, "end");
        const nlohmann::json* speaker = field(s, "speaker");
        const nlohmann::json* text = field(s, "text");
        if (!start || !start->is_number() || !end || !end->is_number() || !speaker || !speaker->is_string() ||
            !text || !text->is_string())
            return std::nullopt;
        out.segments.push_back(Phrase{start->get<double>(), end->get<double>(),
                                      QString::fromStdString(speaker->get_ref<const std::string&>()),
                                      QString::fromStdString(text->get_ref<const std::string&>())});
    }
    return out;
}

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
    const std::optional<QByteArray> bytes = library::readBytes(file);
    if (!bytes) throw ZelmorError(QStringLiteral(u"Не удалось прочитать файл ") + file);
    std::optional<TranscriptFile> decoded = decode(*bytes);
    if (!decoded) throw ZelmorError(QStringLiteral(u"Файл повреждён или не читается: ") + file);
    return std::move(*decoded);
}

std::optional<TranscriptFile> TranscriptFile::tryRead(const QString& folder) {
    const std::optional<QByteArray> bytes = library::readBytes(path(folder));
    if (!bytes) return std::nullopt;
    return decode(*bytes);
}

QString TranscriptFile::markdown(const QString& folderName) const {
    QStringList blocks;
    const QString* blockSpeaker = nullptr;
    for (const Phrase& p : segments) {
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

void TranscriptFile::save(const QString& folder) const { library::writeBytes(path(folder), encoded()); }

void TranscriptFile::saveMarkdown(const QString& folder) const {
    const QString name = QFileInfo(QDir::cleanPath(folder)).fileName();
    library::writeBytes(markdownPath(folder), markdown(name).toUtf8());
}

}  // namespace zelmor
