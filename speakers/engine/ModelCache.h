#pragma once

#include "ModelManifest.h"

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

#include <map>
#include <optional>

namespace zelmor::diarization {

// The engine's own folder of downloaded models. Files are fetched on first use, streamed into a
// ".part" file while hashed and renamed into place only when size and hash match; a lock on the
// folder makes concurrent preparations (in this process or another) download each file once.
class ModelCache {
public:
    ModelCache(QString folder, std::vector<ModelEntry> manifest);

    // "<support folder>/Zelmor/Diarization".
    static QString defaultFolder();
    QString folder() const { return folder_; }

    // Makes every file present and returns the verified bytes of each by file name. A missing
    // optional file is left out; a required one that cannot be had throws DiarizationError.
    QCoro::Task<std::map<QString, QByteArray>> prepare();

    // The cached bytes of an entry when their size and hash are in the manifest.
    std::optional<QByteArray> readVerified(const ModelEntry& entry) const;

private:
    QCoro::Task<bool> download(const ModelEntry& entry);
    QCoro::Task<bool> downloadFrom(const ModelEntry& entry, const ModelSource& source);

    QString folder_;
    std::vector<ModelEntry> manifest_;
};

}  // namespace zelmor::diarization
