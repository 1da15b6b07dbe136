/*
 * Connects the application model to the three pages. The model's signals push lists, notice and
 * recording flag into the trash and storage pages, and callbacks stored in those pages carry their
 * actions back to the model. The settings page instead talks to the model's settings and calendar
 * watcher directly, and exists only when there is such a watcher. The model must outlive this
 * object, which keeps a reference to it.
 */
#include "SettingsPages.h"

#include "AppModel.h"
#include "CalendarWatcher.h"
#include "CallRecord.h"
#include "SettingsLog.h"
#include "TrashedCall.h"

namespace zelmor {

SettingsPages::SettingsPages(AppModel& model, QObject* parent) : QObject(parent), model_(model) {
    auto lists = [this] {
        trash_.setTrash(model_.trash());
        // When the sizes and the trash count both differ while the storage page is shown, these
        // two calls start two measurements; the later one, which knows both changes, is the one
        // that stays.
        storage_.setCalls(model_.calls());
        storage_.setTrashCount(qsizetype(model_.trash().size()));
    };
    auto notice = [this] {
        trash_.setNotice(model_.notice());
        storage_.setNotice(model_.notice());
    };
    connect(&model_, &AppModel::trashChanged, this, lists);
    connect(&model_, &AppModel::callsChanged, this, lists);
    connect(&model_, &AppModel::noticeChanged, this, notice);
    const RecordingSession& session = model_.recording();
    connect(&session, &RecordingSession::isRecordingChanged, this, [this] { storage_.setRecording(model_.recording().isRecording()); });
    // Signals tell only of later changes, so the present state is copied once by hand. The storage
    // page is not shown yet, so this starts no measurement.
    lists();
    notice();
    storage_.setRecording(session.isRecording());
    trash_.restoreCall = [this](const TrashedCall& call) { model_.restore(call); };
    trash_.eraseCalls = [this](const std::vector<TrashedCall>& calls) { model_.erase(calls); };
    storage_.transcriberBusy = [this] { return model_.transcriber().busy(); };
    storage_.sharedBytes = [this] { return model_.models().sharedBytes(); };
    storage_.deleteCall = [this](const CallRecord& call) { model_.deleteCall(call); };

    auto* watcher = qobject_cast<CalendarWatcher*>(model_.calendar().object());
    if (!watcher) return;
    // Made without a QObject parent, because the unique_ptr already owns it.
    settings_ = std::make_unique<SettingsPage>(model_.settings(), *watcher);
}

// Naming "storage" again measures again, even if that page was already shown.
void SettingsPages::pageShown(const QString& page) {
    if (page == QStringLiteral("storage")) storage_.show();
    else storage_.hide();
}

void SettingsPages::hotKeysRegistered(const HotKeyState& record, const HotKeyState& island) {
    qCDebug(settingsLog).noquote() << QStringLiteral(u"горячие клавиши для страницы настроек: запись «%1», остров «%2»")
                                          .arg(record.trigger, island.trigger);
    // Without a settings page there is nobody to tell, and the registration is only logged.
    if (!settings_) return;
    auto state = [](const HotKeyState& key) {
        switch (key.kind) {
        case HotKeyState::Kind::Registered: return SettingsPage::KeyState::Registered;
        case HotKeyState::Kind::Taken: return SettingsPage::KeyState::Taken;
        case HotKeyState::Kind::NoDisplay: return SettingsPage::KeyState::NoDisplay;
        case HotKeyState::Kind::NoDesktopKeys: return SettingsPage::KeyState::NoDesktopKeys;
        case HotKeyState::Kind::Refused: return SettingsPage::KeyState::Refused;
        case HotKeyState::Kind::Lost: return SettingsPage::KeyState::Lost;
        }
        // Reached only by a value outside the enumerators; the key then counts as working.
        return SettingsPage::KeyState::Registered;
    };
    settings_->setHotKeys(state(record), state(island), record.trigger, island.trigger);
}

}  // namespace zelmor
