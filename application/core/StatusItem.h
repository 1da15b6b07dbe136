#pragma once

#include <QIcon>
#include <QObject>
#include <functional>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace zelmor {

// The tray icon and its menu. It shows the recording state; the running time of a recording is
// the icon's tool tip, since a tray icon has no text. A left click opens the menu too.
class StatusItem : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> toggle, openWindow, history, settings, openFolder, quit;
    };

    StatusItem(Actions actions, std::function<bool()> isRecording, QObject* parent = nullptr);
    ~StatusItem() override;

    // A tray host answered when the icon was made.
    bool trayAvailable() const { return trayAvailable_; }
    // The icon's look and the toggle's title for the recording state and its elapsed seconds.
    void render(bool recording, int seconds);

    // For tests: the menu's titles in order (separators as empty texts) and the tool tip.
    QStringList menuTitles() const;
    QString toolTip() const;
    QMenu* menu() const { return menu_; }

    static QString toggleTitle(bool recording);

private:
    void refreshToggle();

    Actions actions_;
    std::function<bool()> isRecording_;
    QSystemTrayIcon* tray_ = nullptr;
    QMenu* menu_ = nullptr;
    QAction* toggleItem_ = nullptr;
    QIcon idle_;
    QIcon recording_;
    bool shownRecording_ = false;
    bool trayAvailable_ = false;
};

}  // namespace zelmor
