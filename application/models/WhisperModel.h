#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>

namespace zelmor {

// One downloadable model file of a catalogue, identified by its file name.
struct WhisperModel {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString note MEMBER note CONSTANT)
    Q_PROPERTY(qint64 bytes MEMBER bytes CONSTANT)
    Q_PROPERTY(QString sha256 MEMBER sha256 CONSTANT)
    Q_PROPERTY(int speed MEMBER speed CONSTANT)
    Q_PROPERTY(int quality MEMBER quality CONSTANT)

public:
    QString id;      // file name; key of the state, the stored selection and the download URL
    QString title;
    QString note;
    qint64 bytes = 0;  // exact size of the published file
    QString sha256;    // 64 lowercase hexadecimal digits
    int speed = 0;     // 1 (slowest) to 4; 0 for the language model
    int quality = 0;   // 1 to 4 (most accurate); 0 for the language model

    friend bool operator==(const WhisperModel&, const WhisperModel&) = default;
};

// The speech-to-text models, lightest first.
const QList<WhisperModel>& whisperCatalog();
// The one language model.
const QList<WhisperModel>& llmCatalog();

// Download folders on the model hub; a model's URL is the folder followed by its id.
const QUrl& whisperHost();
const QUrl& llmHost();

}  // namespace zelmor

Q_DECLARE_METATYPE(zelmor::WhisperModel)
