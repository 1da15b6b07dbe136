#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace zelmor {

class AppModel;

// The history window's controller as the application delegate uses it.
class TranscriptWindow {
public:
    virtual ~TranscriptWindow() = default;
    // Opens the window on a call folder name or a page anchor ("#settings"); with none, on what it
    // shows, or on "#record" when it shows nothing yet.
    virtual void show(const std::optional<QString>& id) = 0;
    // What became of the two hot keys: whether an X display was reached, and each grab's X
    // error code (0: the key is ours).
    virtual void hotKeysRegistered(bool display, int record, int island) {
        (void)display, (void)record, (void)island;
    }
};

// Where the island and the history window plug into the delegate. Each factory is called once at
// launch with the model; an unset one leaves its view out.
struct ViewFactories {
    std::function<std::unique_ptr<TranscriptWindow>(AppModel&)> makeWindow;
    std::function<std::unique_ptr<QObject>(AppModel&)> makeIsland;
};

}  // namespace zelmor
