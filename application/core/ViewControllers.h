#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace zelmor {

class AppModel;

// What became of one global hot key: at launch, and whenever the desktop's portal drops them.
struct HotKeyState {
    enum class Kind {
        Registered,
        Taken,          // another program holds the X11 key
        NoDisplay,      // no X display and no Wayland desktop to ask
        NoDesktopKeys,  // a Wayland desktop whose portal offers no global shortcuts
        Refused,        // the desktop's portal did not bind the keys
        Lost,           // the portal went away or closed the session; they are bound again
    };
    Kind kind = Kind::Registered;
    // The keys that trigger it, where the desktop says (its user may have chosen others).
    QString trigger;
    bool operator==(const HotKeyState&) const = default;
};

// The history window's controller as the application delegate uses it.
class TranscriptWindow {
public:
    virtual ~TranscriptWindow() = default;
    // Opens the window on a call folder name or a page anchor ("#settings"); with none, on what it
    // shows, or on "#record" when it shows nothing yet.
    virtual void show(const std::optional<QString>& id) = 0;
    // What became of the two hot keys.
    virtual void hotKeysRegistered(const HotKeyState& record, const HotKeyState& island) {
        (void)record, (void)island;
    }
};

// Where the island and the history window plug into the delegate. Each factory is called once at
// launch with the model; an unset one leaves its view out.
struct ViewFactories {
    std::function<std::unique_ptr<TranscriptWindow>(AppModel&)> makeWindow;
    std::function<std::unique_ptr<QObject>(AppModel&)> makeIsland;
};

}  // namespace zelmor
