/*
 * Adds up the disk space of the application's folders, sorts it into titled rows for display, and
 * can empty the cache folder. The measure walks the call folders and the models folder once each,
 * splitting their files into two sums by extension, and sizes the other places as whole trees. The
 * sums then fill the rows and one debug line. Measuring and clearing both take the cache folder
 * from cachesFolder, so what is cleared is what was counted.
 */
#include "StorageInfo.h"

#include "CallLibrary.h"
#include "CallRecord.h"
#include "CallTrash.h"
#include "DiskUsage.h"
#include "ErrorText.h"
#include "ModelCache.h"
#include "Paths.h"
#include "StorageLog.h"
#include "VoiceLibraryFile.h"
#include "ZelmorError.h"

#include <QElapsedTimer>
#include <QFile>

#include <cerrno>

namespace zelmor {

namespace {

// What follows the last dot of a file name; a leading dot starts no extension.
std::string_view extensionOf(std::string_view name) {
    // For example "a.tar.gz" gives "gz", while ".caf" and "name." both give an empty view. The
    // result points into the given name and must not outlive it.
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

// The comparison is case-sensitive, so only the lower-case endings count as sound; any other file
// of a call folder goes to the text sum.
bool isTrack(std::string_view name) {
    const std::string_view ext = extensionOf(name);
    return ext == "m4a" || ext == "caf";
}

}  // namespace

qint64 StorageInfo::allocatedSize(const QString& path) { return disk::allocatedSize(path); }

std::optional<QString> StorageInfo::cachesFolder() { return paths::cachesDir(); }

StorageInfo StorageInfo::measure(qint64 shared) {
    QElapsedTimer took;
    took.start();
    const QString root = paths::recordingsRoot();
    // Each call folder is walked once for both of its rows.
    qint64 audio = 0;
    qint64 text = 0;
    // A root that cannot be listed counts as an empty one, and both sums start from zero.
    for (const QString& name : disk::listFolder(root).value_or(std::vector<QString>{})) {
        // Entries whose names give no call date are left out of both sums.
        if (!CallRecord::dateFromFolderName(name)) continue;
        // The conditional yields one of the two counters itself, not its value. A 4096-byte
        // "a.m4a" and an 8192-byte "b.txt" raise audio by 4096 and text by 8192.
        disk::walkFiles(root + QLatin1Char('/') + name, [&](std::string_view file, qint64 bytes) {
            (isTrack(file) ? audio : text) += bytes;
        });
    }
    text += disk::treeSize(CallLibrary::taskEditsURL());
    const std::optional<QString> cacheFolder = cachesFolder();
    const qint64 caches = cacheFolder ? disk::treeSize(*cacheFolder) : 0;
    const qint64 voices = disk::treeSize(VoiceLibraryFile::inRoot(root).path());
    qint64 languageModel = 0;
    qint64 speechModels = 0;
    // Whatever does not end in "gguf" counts as a speech model, so each file walked here lands in
    // exactly one of the two rows.
    disk::walkFiles(paths::modelsDir(), [&](std::string_view file, qint64 bytes) {
        (extensionOf(file) == "gguf" ? languageModel : speechModels) += bytes;
    });
    const qint64 engine = disk::treeSize(diarization::ModelCache::defaultFolder());
    const qint64 trash = disk::treeSize(CallTrash::folder());

    StorageInfo info;
    // Passed through and used to choose the note of the speech models' row; it is not subtracted
    // from any sum.
    info.shared = shared;
    info.caches = caches;
    info.parts = {
        {QStringLiteral("Записи"), QStringLiteral("Звук звонков"), audio, QStringLiteral("blue")},
        {QStringLiteral("Расшифровки и итоги"), QStringLiteral("Текст, саммари и задачи"), text, QStringLiteral("green")},
        {QStringLiteral("Образцы голосов"), QStringLiteral("По ним Zelmor узнаёт людей"), voices, QStringLiteral("pink")},
        {QStringLiteral("Языковая модель"), QStringLiteral("Саммари, задачи и ответы"), languageModel,
         QStringLiteral("purple")},
        {QStringLiteral("Модели расшифровки"),
         shared > 0 ? QStringLiteral("Общая с SuperWhisper, лишнего места не занимает")
                    : QStringLiteral("Превращают звук в текст"),
         speechModels, QStringLiteral("orange")},
        {QStringLiteral("Модель голосов"), QStringLiteral("Различает собеседников"), engine, QStringLiteral("amber")},
        {QStringLiteral("Корзина"),
         QStringLiteral("Удалённые звонки, до ") + QString::number(CallTrash::retentionDays) + QStringLiteral(" дней"),
         trash, QStringLiteral("red")},
        {QStringLiteral("Кэши"), QStringLiteral("Временные файлы, создаются заново"), caches, QStringLiteral("gray")},
    };
    // Each arg call fills the lowest-numbered marker left, so the calls must keep the order of %1
    // to %9 in the text.
    qCDebug(storageLog).noquote() << QStringLiteral(u"место: звук %1, текст %2, голоса %3, модели %4 и %5, модель голосов %6, "
                                                    u"корзина %7, кэши %8 байт; измерено за %9 мс")
                                         .arg(audio)
                                         .arg(text)
                                         .arg(voices)
                                         .arg(languageModel)
                                         .arg(speechModels)
                                         .arg(engine)
                                         .arg(trash)
                                         .arg(caches)
                                         .arg(took.elapsed());
    return info;
}

void StorageInfo::clearCaches() {
    const std::optional<QString> folder = cachesFolder();
    if (!folder) return;
    // Listed as itself, never through a link, so only our own folder is ever emptied.
    int code = 0;
    const std::optional<std::vector<QString>> names = disk::listFolder(*folder, &code, false);
    // No list means the listing failed, which differs from an empty list. ENOENT leaves nothing to
    // clear and counts as success; any other code is thrown.
    if (!names) {
        if (code == ENOENT) return;
        throw ZelmorError(fileErrorText(code, *folder));
    }
    for (const QString& name : *names) {
        const QString path = *folder + QLatin1Char('/') + name;
        // Zero means the entry is gone. The first other code ends the loop, and the entries after
        // it are not tried.
        if (const int error = disk::removeTree(path)) throw ZelmorError(fileErrorText(error, path));
    }
}

}  // namespace zelmor
