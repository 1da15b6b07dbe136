#pragma once

#include "IslandLayout.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <memory>
#include <optional>

class QQmlEngine;
class QQuickItem;

namespace zelmor {

class AppModel;
class GlowWindow;
class IslandView;
class IslandWindow;
class MeetingsBlock;
namespace x11 {
class PointerWatch;
}

// The island: its window on the chosen screen, the geometry for that screen, the parts of the
// window that take the pointer, and the closing of the record and history panels on a click
// elsewhere. Made once at launch with the model; it then follows the model by itself.
class IslandController : public QObject {
    Q_OBJECT
public:
    explicit IslandController(AppModel& model, QObject* parent = nullptr);
    ~IslandController() override;

    // The screen for the island now (ZELMOR_SCREEN, the pointer, the main screen, the first).
    static QScreen* chooseScreen(const std::optional<QPoint>& pointer);

    // Moves the island to the current choice of screen (for the pointer there, or where it is
    // now); unless forced, only when the choice changed and no panel is open.
    void relayout(bool force, std::optional<QPoint> pointer = std::nullopt);
    // Sets the window's input shape to the sensitive rectangle (and the open menus), and,
    // without a compositor, its bounding shape to what is drawn, both in device pixels.
    void updateMouseThrough();
    // A left or right press that went to another program's window, or to no window.
    void dismissOnOutsideClick();

    IslandWindow& window() { return *window_; }
    IslandLayout& layout() { return *layout_; }
    IslandView& view() { return *view_; }
    QScreen* screen() const { return screen_; }
    // The root view, parent of every item of the island.
    QQuickItem* root() const { return root_.get(); }
    GlowWindow& glow() { return *glow_; }
    // The window's input shape as last set, in the window's device pixels.
    QVector<QRect> inputShape() const { return input_.value_or(QVector<QRect>()); }

private:
    void onPressed(QPoint global, quint32 topLevel);
    // The island on top of every other window, its glow right under it.
    void raise();
    void fitWindow();
    void updateGlow();
    void watchPopups();
    QVector<QRect> popupRects() const;

    AppModel& model_;
    QPointer<QScreen> screen_;
    std::unique_ptr<IslandLayout> layout_;
    std::unique_ptr<IslandView> view_;
    std::unique_ptr<MeetingsBlock> meetings_;
    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<IslandWindow> window_;
    std::unique_ptr<GlowWindow> glow_;
    std::unique_ptr<QQuickItem> root_;
    x11::PointerWatch* pointer_ = nullptr;
    QPointer<QQuickItem> overlay_;
    std::optional<QVector<QRect>> input_;  // none before the first is set
    bool wasOpen_ = false;
};

}  // namespace zelmor
