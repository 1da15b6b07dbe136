#pragma once

#include "CallSelection.h"
#include "MeetingsBlock.h"
#include "ModelsPage.h"
#include "TranscriptRoot.h"
#include "ViewControllers.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QQmlEngine;
class QQuickWindow;

namespace zelmor {

class AppModel;
class CallExtras;
class CallPage;

// Another module's view that the window shows under an anchor: its QML file and the object it
// shows. The window's controller makes it; a view never does.
class HostedView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the window's controller")
    Q_PROPERTY(QUrl view READ view CONSTANT)
    Q_PROPERTY(QObject* state READ state CONSTANT)

public:
    HostedView(QUrl view, QObject* state, QObject* parent) : QObject(parent), view_(std::move(view)), state_(state) {}
    QUrl view() const { return view_; }
    QObject* state() const { return state_; }

private:
    QUrl view_;
    QPointer<QObject> state_;
};

// The history window: one per process, made on the first show, centred that once, hidden by
// closing and brought back by the next show, fitted to its screen at every show. It feeds the
// window's state from the model.
class TranscriptWindowController : public QObject, public TranscriptWindow {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_MOC_INCLUDE("AppModel.h")
    Q_MOC_INCLUDE("CallExtras.h")
    Q_MOC_INCLUDE("CallPage.h")
    Q_PROPERTY(zelmor::AppModel* model READ model CONSTANT)
    Q_PROPERTY(zelmor::TranscriptRoot* root READ root CONSTANT)
    Q_PROPERTY(zelmor::CallSelection* selection READ selection CONSTANT)
    Q_PROPERTY(zelmor::ModelsPage* modelsPage READ modelsPage CONSTANT)
    Q_PROPERTY(zelmor::ModelOffer* offer READ offer CONSTANT)
    Q_PROPERTY(zelmor::MeetingsBlock* meetings READ meetings CONSTANT)
    // The page and the summary panel of the selected call, made anew for each call; null when
    // no call is selected.
    Q_PROPERTY(zelmor::CallPage* callPage READ callPage NOTIFY callPageChanged)
    Q_PROPERTY(zelmor::CallExtras* callExtras READ callExtras NOTIFY callPageChanged)

public:
    explicit TranscriptWindowController(AppModel& model, QObject* parent = nullptr);
    ~TranscriptWindowController() override;

    // Selects the id (a call folder name or an anchor); with none keeps the selection, or
    // selects "#record" when there is none; closes the island's panel; makes the window on
    // first use and centres it; a hidden one is brought inside its screen, keeping its size and
    // place where they fit; shows it, raises it and asks for the keyboard (a window manager may
    // refuse that).
    void show(const std::optional<QString>& id) override;
    void hotKeysRegistered(const HotKeyState& record, const HotKeyState& island) override;

    // Hosts another module's view under an anchor; `state` stays the caller's (a child of the
    // controller outlives the window). Given before the window is first shown.
    void host(const QString& anchor, const QUrl& view, QObject* state);
    // The view of another module that the window shows under an anchor ("settings", "storage",
    // "trash", and "record" for the record panel of the record page); null for none.
    Q_INVOKABLE zelmor::HostedView* hosted(const QString& anchor) const;
    // What became of the hot keys goes to whoever shows it.
    std::function<void(const HotKeyState& record, const HotKeyState& island)> onHotKeys;

    AppModel* model() const { return &model_; }
    TranscriptRoot* root() { return &root_; }
    CallSelection* selection() { return &selection_; }
    ModelsPage* modelsPage() { return &modelsPage_; }
    ModelOffer* offer() { return &offer_; }
    MeetingsBlock* meetings() { return &meetings_; }
    CallPage* callPage() const;
    CallExtras* callExtras() const;
    // None before the first show.
    QQuickWindow* window() const { return window_.get(); }

Q_SIGNALS:
    void callPageChanged();

private Q_SLOTS:
    // Hands the call page and its panel the call's newest record, state and jobs.
    void feedCall();

private:
    // The window's own content size, where the screen has room for it.
    static constexpr QSize contentSize{1280, 840};
    // Its least size, where the screen's free area has room for it.
    static constexpr QSize leastSize{980, 560};

    void makeWindow();
    // Within the free area of its screen: at the wanted size where it fits, and centred, or else
    // moved only as far as it must to come inside.
    void fitToScreen(QSize wanted, bool centre);
    // The least size within the screen's free area, less the frame.
    void fitMinimum();
    void publishCalls();
    // A fresh page and panel when the selection names another call; none without a call.
    void followCall();
    // The page is on screen while the window is.
    void followWindow();
    // Moves the shown page's player to a position request and clears the request.
    void serveSeek();

    AppModel& model_;
    CallSelection selection_;
    TranscriptRoot root_;
    ModelsPage modelsPage_;
    ModelOffer offer_;
    MeetingsBlock meetings_;
    std::map<QString, HostedView*> hosted_;  // children
    // Children of the controller; a replaced one goes once the views have let it go.
    QPointer<CallPage> callPage_;
    QPointer<CallExtras> callExtras_;
    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<QQuickWindow> window_;
};

}  // namespace zelmor
