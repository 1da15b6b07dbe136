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

bool Settings::autoTranscribe() const { return defaults_.value(autoTranscribeKey, autoTranscribeDefault).toBool(); }
bool Settings::detectCalls() const { return defaults_.value(detectCallsKey, detectCallsDefault).toBool(); }
bool Settings::showIdleIsland() const { return defaults_.value(showIdleIslandKey, showIdleIslandDefault).toBool(); }
QString Settings::language() const { return defaults_.value(languageKey, languageDefault).toString(); }

void Settings::setAutoTranscribe(bool on) { write(autoTranscribeKey, on, autoTranscribe(), &Settings::autoTranscribeChanged); }
void Settings::setDetectCalls(bool on) { write(detectCallsKey, on, detectCalls(), &Settings::detectCallsChanged); }
void Settings::setShowIdleIsland(bool on) { write(showIdleIslandKey, on, showIdleIsland(), &Settings::showIdleIslandChanged); }
void Settings::setLanguage(const QString& language) {
    write(languageKey, language, this->language(), &Settings::languageChanged);
}

}  // namespace zelmor
