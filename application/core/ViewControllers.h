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
};

// Where the island and the history window plug into the delegate. Each factory is called once at
// launch with the model; an unset one leaves its view out.
struct ViewFactories {
    std::function<std::unique_ptr<TranscriptWindow>(AppModel&)> makeWindow;
    std::function<std::unique_ptr<QObject>(AppModel&)> makeIsland;
};

}  // namespace zelmor
