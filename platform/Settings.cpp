#include "Settings.h"

#include <QSettings>

namespace zelmor {

namespace {

// The keys are those of files already on users' disks: a renamed key loses what was chosen.
const QString autoTranscribeKey = QStringLiteral("autoTranscribe");
const QString detectCallsKey = QStringLiteral("detectCalls");
const QString showIdleIslandKey = QStringLiteral("showIdleIsland");
const QString languageKey = QStringLiteral("language");

constexpr bool autoTranscribeDefault = true, detectCallsDefault = true, showIdleIslandDefault = true;
const QString languageDefault = QStringLiteral("ru");

}  // namespace

Settings::Settings(QSettings& defaults, QObject* parent) : QObject(parent), defaults_(defaults) {}

template <typename T>
void Settings::write(const QString& key, const T& value, const T& before, void (Settings::*changed)()) {
    defaults_.setValue(key, value);
    if (value != before) Q_EMIT(this->*changed)();
}

// A switch as stored: a hand-edited value that is no yes or no reads as its default, not as
// whatever Qt makes of the text.
bool Settings::flag(const QString& key, bool byDefault) const {
    const QVariant value = defaults_.value(key);
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1")) return true;
    if (text == QLatin1String("false") || text == QLatin1String("0")) return false;
    return byDefault;
}

bool Settings::autoTranscribe() const { return flag(autoTranscribeKey, autoTranscribeDefault); }
bool Settings::detectCalls() const { return flag(detectCallsKey, detectCallsDefault); }
bool Settings::showIdleIsland() const { return flag(showIdleIslandKey, showIdleIslandDefault); }
QString Settings::language() const {
    // Passed to the transcription helper: only one of its languages, else the default.
    const QString stored = defaults_.value(languageKey, languageDefault).toString();
    for (const char* known : {"ru", "en", "auto"})
        if (stored == QLatin1String(known)) return stored;
    return languageDefault;
}

void Settings::setAutoTranscribe(bool on) { write(autoTranscribeKey, on, autoTranscribe(), &Settings::autoTranscribeChanged); }
void Settings::setDetectCalls(bool on) { write(detectCallsKey, on, detectCalls(), &Settings::detectCallsChanged); }
void Settings::setShowIdleIsland(bool on) { write(showIdleIslandKey, on, showIdleIsland(), &Settings::showIdleIslandChanged); }
void Settings::setLanguage(const QString& language) {
    write(languageKey, language, this->language(), &Settings::languageChanged);
}

}  // namespace zelmor
