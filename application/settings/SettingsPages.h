#pragma once

#include "SettingsPage.h"
#include "StoragePage.h"
#include "TrashPage.h"
#include "ViewControllers.h"

#include <QObject>
#include <memory>

namespace zelmor {

class AppModel;

// The settings, storage and trash pages over the application model: the model's lists, notice
// and recording flag reach them, and what they do goes through the model.
class SettingsPages : public QObject {
    Q_OBJECT
public:
    explicit SettingsPages(AppModel& model, QObject* parent = nullptr);

    TrashPage* trash() { return &trash_; }
    StoragePage* storage() { return &storage_; }
    // Null where the model's calendar is no calendar watcher.
    SettingsPage* settings() { return settings_.get(); }

    // The page the window now shows ("storage" measures while it is shown).
    void pageShown(const QString& page);
    void hotKeysRegistered(const HotKeyState& record, const HotKeyState& island);

private:
    AppModel& model_;
    TrashPage trash_;
    StoragePage storage_;
    std::unique_ptr<SettingsPage> settings_;
};

}  // namespace zelmor
