#pragma once

#include "ViewControllers.h"

#include <QCoroTask>
#include <QObject>
#include <QThreadPool>
#include <memory>
#include <optional>

namespace zelmor {

class AppModel;
class DebugChannel;
class StatusItem;
class TermSignal;
struct AppServices;
namespace x11 {
class HotKeys;
}
namespace portal {
class GlobalShortcuts;
}

// Owns the model and the shells around it for the life of the process: the tray icon with its
// menu, the island and the history window, and turns the outside triggers into model operations:
// the menu, two global hot keys, SIGTERM, the quit item and, in debug mode, the debug channel.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    AppDelegate(AppServices services, ViewFactories views, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The launch steps, once.
    void launch();
    // The quit item, SIGTERM and the application's own quit request (the session's end): empties
    // the transcription queue, stops the helpers, lets the recording finish and quits the
    // application. A second request joins the first.
    void requestQuit();

    AppModel& model() { return *model_; }
    StatusItem* statusItem() const { return status_; }

    void toggleRecording();
    // 1: Ctrl+Alt+Super+R, 2: Ctrl+Alt+Super+G.
    void hotKey(int id);
    // Opens the recordings' folder with the desktop's file manager, made first when missing;
    // when nothing opens it, the island's notice says so and where the folder is.
    void openFolder();

Q_SIGNALS:
    // The quit's work is done; the application quits next.
    void readyToQuit();

protected:
    // Holds the application's quit event back until the quit's work is done.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<void> quitting();
    QCoro::Task<void> recoverAtLaunch();
    QCoro::Task<void> showFolder(QString root);
    void registerHotKeys();
    // In a Wayland session the desktop's portal delivers the keys; an X11 grab through XWayland
    // would reach us only while one of our own windows has the focus.
    void registerDesktopKeys();
    // What the keys do now, for the settings and, the first time, for the log.
    void keysAre(const HotKeyState& record, const HotKeyState& island);
    void showWindow(const std::optional<QString>& id);

    std::unique_ptr<AppModel> model_;
    ViewFactories views_;
    std::unique_ptr<QObject> island_;
    std::unique_ptr<TranscriptWindow> transcript_;
    StatusItem* status_ = nullptr;
    x11::HotKeys* hotKeys_ = nullptr;
    portal::GlobalShortcuts* desktopKeys_ = nullptr;
    TermSignal* sigterm_ = nullptr;
    DebugChannel* debug_ = nullptr;
    bool keysKnown_ = false;
    bool quitRequested_ = false;
    bool quitDone_ = false;
    QThreadPool recovery_;  // the recovery's worker, which uses the recorder: waited for at the end
};

}  // namespace zelmor
