#pragma once

#include <QObject>
#include <QString>

class QSettings;

namespace zelmor {

// The program's four settings in the user defaults, the one place that knows their keys and
// defaults. A read takes the stored value, or the default while the key was never written or
// holds no value of its kind (a hand edit); a change is written at once and told by its signal,
// to every reader. Main thread.
class Settings : public QObject {
    Q_OBJECT
public:
    // `defaults` must outlive the settings.
    explicit Settings(QSettings& defaults, QObject* parent = nullptr);

    // Transcribe a recording as soon as it stops.
    bool autoTranscribe() const;
    void setAutoTranscribe(bool on);
    // Offer to record when a known call application starts using audio.
    bool detectCalls() const;
    void setDetectCalls(bool on);
    // Show the island while nothing is recorded.
    bool showIdleIsland() const;
    void setShowIdleIsland(bool on);
    // The speech language of the transcription: "ru", "en" or "auto" (detected per track).
    QString language() const;
    void setLanguage(const QString& language);

Q_SIGNALS:
    void autoTranscribeChanged();
    void detectCallsChanged();
    void showIdleIslandChanged();
    void languageChanged();

private:
    bool flag(const QString& key, bool byDefault) const;
    template <typename T>
    void write(const QString& key, const T& value, const T& before, void (Settings::*changed)());

    QSettings& defaults_;
};

}  // namespace zelmor
