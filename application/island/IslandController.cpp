#include "IslandController.h"

#include "AppModel.h"
#include "GlowWindow.h"
#include "IconProvider.h"
#include "IslandLog.h"
#include "IslandShape.h"
#include "IslandView.h"
#include "IslandWindow.h"
#include "MeetingsBlock.h"
#include "MeetingsFollow.h"
#include "OverlayWindow.h"
#include "PointerWatch.h"

#include <QCursor>
#include <QFile>
#include <QtQml/qqmlextensionplugin.h>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <cmath>

// The views' modules are built into the program.
Q_IMPORT_QML_PLUGIN(Zelmor_KitPlugin)
Q_IMPORT_QML_PLUGIN(Zelmor_CorePlugin)
Q_IMPORT_QML_PLUGIN(Zelmor_RowsPlugin)
Q_IMPORT_QML_PLUGIN(Zelmor_IslandPlugin)

namespace zelmor {

namespace {

ScreenInfo infoOf(const QScreen* s) {
    // No screen here reports a camera housing: no top inset, no areas beside it.
    return {s->geometry()};
}

// The pointer watch reads the X server's device pixels; the screens and windows are logical.
QPoint logicalPointer(QPoint device) {
    std::vector<ScaledScreen> screens;
    for (const QScreen* s : QGuiApplication::screens()) screens.push_back({s->geometry(), s->devicePixelRatio()});
    return logicalPoint(device, screens);
}

// A rounded rectangle as the rows of rectangles that an X shape is made of.
QVector<QRect> shapeRows(const QRectF& r, double topRadius, double bottomRadius) {
    QVector<QRect> rows;
    const int top = int(std::floor(r.top())), bottom = int(std::ceil(r.bottom()));
    const double rt = std::min(topRadius, r.width() / 2), rb = std::min(bottomRadius, r.width() / 2);
    for (int y = top; y < bottom; ++y) {
        // The inset of this row of pixels, measured at the row's middle.
        const double mid = y + 0.5;
        double inset = 0;
        if (rt > 0 && mid < r.top() + rt) inset = rt - std::sqrt(std::max(0.0, rt * rt - std::pow(r.top() + rt - mid, 2)));
        if (rb > 0 && mid > r.bottom() - rb)
            inset = rb - std::sqrt(std::max(0.0, rb * rb - std::pow(mid - (r.bottom() - rb), 2)));
        const int x0 = int(std::round(r.left() + inset)), x1 = int(std::round(r.right() - inset));
        if (x1 <= x0) continue;
        // Rows without a corner run together into one rectangle.
        const bool plain = inset == 0;
        if (plain && !rows.isEmpty() && rows.last().x() == x0 && rows.last().right() + 1 == x1 &&
            rows.last().bottom() + 1 == y) {
            rows.last().setBottom(y);
            continue;
        }
        rows << QRect(x0, y, x1 - x0, 1);
    }
    return rows;
}

}  // namespace

IslandController::IslandController(AppModel& model, QObject* parent) : QObject(parent), model_(model) {
    screen_ = chooseScreen(QCursor::pos());
    layout_ = std::make_unique<IslandLayout>(screen_ ? IslandMetrics::of(infoOf(screen_)) : IslandMetrics());
    view_ = std::make_unique<IslandView>(model_, *layout_);
    meetings_ = std::make_unique<MeetingsBlock>();
    followModel(*meetings_, model_, this);

    QQuickWindow::setDefaultAlphaBuffer(true);
    glow_ = std::make_unique<GlowWindow>(*view_);
    window_ = std::make_unique<IslandWindow>();
    window_->resize(islandWindowSize(layout_->metrics(), false));
    engine_ = std::make_unique<QQmlEngine>();
    installKit(*engine_);
    QQmlComponent component(engine_.get(), QUrl(QStringLiteral("qrc:/qt/qml/Zelmor/Island/IslandRoot.qml")));
    // The calendar's meetings block under the idle record tab, the same view as the history
    // window's; a program without the rows' views shows the tab without it.
    const QString meetingsView = QStringLiteral("qrc:/qt/qml/Zelmor/Rows/MeetingsBlock.qml");
    const bool withMeetings = QFile::exists(meetingsView.mid(3));
    QObject* made = component.isReady() ? component.createWithInitialProperties(
                                              {{QStringLiteral("view"), QVariant::fromValue(view_.get())},
                                               {QStringLiteral("model"), QVariant::fromValue(&model_)},
                                               {QStringLiteral("meetings"), QVariant::fromValue<QObject*>(meetings_.get())},
                                               {QStringLiteral("meetingsView"), withMeetings ? meetingsView : QString()}})
                                        : nullptr;
    root_.reset(qobject_cast<QQuickItem*>(made));
    if (!root_) {
        delete made;
        // Only a broken build gets here.
        logLine(islandLog(), QStringLiteral(u"остров: ") + component.errorString().trimmed());
    } else {
        root_->setParentItem(window_->contentItem());
        root_->setSize(window_->size());
        // The island stays centred in the window whatever the window's size.
        connect(window_.get(), &QWindow::widthChanged, root_.get(), [this](int w) { root_->setWidth(w); });
        connect(window_.get(), &QWindow::heightChanged, root_.get(), [this](int h) { root_->setHeight(h); });
    }
    // Without a compositor the window's visible part follows the island as it springs; once
    // the island has sprung shut, the window shrinks to it.
    connect(view_.get(), &IslandView::drawnChanged, this, &IslandController::updateMouseThrough);
    connect(view_.get(), &IslandView::drawnChanged, this, &IslandController::fitWindow);
    connect(view_.get(), &IslandView::drawnChanged, this, &IslandController::updateGlow);
    connect(&model_.recording(), &RecordingSession::isRecordingChanged, this, &IslandController::updateGlow);

    layout_->onResize = [this] { updateMouseThrough(); };
    // On a screen of another scale the same shapes are other device pixels.
    connect(window_.get(), &QWindow::screenChanged, this, &IslandController::updateMouseThrough);
    if (screen_) window_->setGeometry(islandWindowFrame(screen_->geometry(), window_->size()));
    updateMouseThrough();
    window_->show();
    // Outside the window manager's care nothing keeps the window on top but raising it: now, and
    // whenever another window comes over it.
    raise();
    if (x11::OverlayWindow* overlay = window_->overlay())
        connect(overlay, &x11::OverlayWindow::covered, this, &IslandController::raise);
    watchPopups();

    pointer_ = new x11::PointerWatch(this);
    connect(pointer_, &x11::PointerWatch::moved, this, [this](QPoint at) { relayout(false, logicalPointer(at)); });
    connect(pointer_, &x11::PointerWatch::pressed, this, &IslandController::onPressed);
    if (x11::OverlayWindow* overlay = window_->overlay()) {
        connect(overlay, &x11::OverlayWindow::compositingChanged, this, &IslandController::updateMouseThrough);
        connect(overlay, &x11::OverlayWindow::compositingChanged, this, &IslandController::updateGlow);
    }
    for (auto signal : {&QGuiApplication::screenAdded, &QGuiApplication::screenRemoved,
                        &QGuiApplication::primaryScreenChanged})
        connect(qApp, signal, this, [this] { relayout(true); });
    const auto watchScreen = [this](QScreen* s) {
        connect(s, &QScreen::geometryChanged, this, [this] { relayout(true); });
    };
    for (QScreen* s : QGuiApplication::screens()) watchScreen(s);
    connect(qApp, &QGuiApplication::screenAdded, this, watchScreen);

    // A panel opens in the full window; the keyboard goes back when the panel that took it closes.
    connect(&model_.prompts(), &IslandPrompts::panelChanged, this, [this] {
        const bool open = model_.prompts().panel().kind != IslandPanel::Kind::none;
        if (wasOpen_ && !open) window_->returnFocus();
        if (open && !wasOpen_) {
            fitWindow();
            raise();
        }
        wasOpen_ = open;
    });
}

IslandController::~IslandController() {
    layout_->onResize = nullptr;
    root_.reset();
}

QScreen* IslandController::chooseScreen(const std::optional<QPoint>& pointer) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    std::vector<ScreenInfo> infos;
    for (const QScreen* s : screens) infos.push_back(infoOf(s));
    std::optional<QString> env;
    if (qEnvironmentVariableIsSet("ZELMOR_SCREEN")) env = qEnvironmentVariable("ZELMOR_SCREEN");
    const int chosen = zelmor::chooseScreen(infos, env, pointer, int(screens.indexOf(QGuiApplication::primaryScreen())));
    return chosen < 0 ? nullptr : screens.at(chosen);
}

void IslandController::relayout(bool force, std::optional<QPoint> pointer) {
    QScreen* next = chooseScreen(pointer ? *pointer : QCursor::pos());
    if (!next) return;  // no screen at all: the island stays where it was until one comes
    if (!force) {
        if (next == screen_) return;
        if (model_.prompts().panel().kind != IslandPanel::Kind::none) return;
    }
    screen_ = next;
    layout_->setMetrics(IslandMetrics::of(infoOf(next)));
    const QRect screen = next->geometry();
    qCDebug(islandLog).noquote() << QStringLiteral(u"остров на экране %1: %2×%3 в (%4, %5), масштаб %6")
                                        .arg(next->name())
                                        .arg(screen.width())
                                        .arg(screen.height())
                                        .arg(screen.x())
                                        .arg(screen.y())
                                        .arg(next->devicePixelRatio());
    window_->setGeometry(islandWindowFrame(screen, window_->size()));
    fitWindow();
    updateMouseThrough();
}

void IslandController::updateGlow() {
    // Only a compositing manager shows what lies outside the island, so the glow runs only then.
    const x11::OverlayWindow* overlay = window_->overlay();
    const IslandView::Drawn& d = view_->drawn();
    const bool run = model_.recording().isRecording() && d.visible && overlay && overlay->compositing();
    if (run) glow_->follow(window_->geometry(), d.rect, d.topRadius, d.bottomRadius);
    glow_->setRunning(run);
    if (run == glow_->isVisible()) return;
    glow_->setVisible(run);
    if (run) raise();
}

void IslandController::raise() {
    // The glow lies right under the island.
    if (x11::OverlayWindow* overlay = window_->overlay()) {
        overlay->raise(glow_->isVisible() ? quint32(glow_->winId()) : 0);
    } else {
        if (glow_->isVisible()) glow_->raise();
        window_->raise();
    }
}

void IslandController::fitWindow() {
    // Full size as soon as a panel opens; small again only once the closed island is drawn at
    // its own size, so that the spring shut is never cut off.
    const bool open = model_.prompts().panel().kind != IslandPanel::Kind::none;
    const IslandView::Drawn& d = view_->drawn();
    const bool settled = !d.visible || d.rect.size() == layout_->shapeSize();
    if (!open && !settled) return;
    const QSize size = islandWindowSize(layout_->metrics(), open);
    if (size == window_->size() || !screen_) return;
    window_->setGeometry(islandWindowFrame(screen_->geometry(), size));
    updateMouseThrough();
    updateGlow();
}

QVector<QRect> IslandController::popupRects() const {
    QVector<QRect> out;
    if (!overlay_) return out;
    const double ratio = window_->devicePixelRatio();
    for (QQuickItem* popup : overlay_->childItems())
        if (popup->isVisible()) out << devicePixels(popup->mapRectToScene(popup->boundingRect()), ratio);
    return out;
}

void IslandController::updateMouseThrough() {
    // The X shapes count the window's device pixels; the scene counts logical ones.
    const double ratio = window_->devicePixelRatio();
    const QSizeF size = layout_->shapeSize();
    const double extra = model_.prompts().panel().kind == IslandPanel::Kind::none ? layout_->metrics().top : 0;
    QVector<QRect> input;
    if (const QRect r = sensitiveRect(size, extra, window_->width(), ratio); !r.isEmpty()) input << r;
    const QVector<QRect> popups = popupRects();
    input += popups;
    x11::OverlayWindow* overlay = window_->overlay();
    // Set at the first call whatever it holds: until then X lets the whole window take the
    // pointer, and a hidden island's empty shape would equal an empty list kept.
    if (input != input_) {
        input_ = input;
        if (overlay) overlay->setInputShape(input);
    }
    if (!overlay) return;
    if (overlay->compositing()) {
        overlay->setBoundingShape(std::nullopt);
        return;
    }
    // Without a compositor transparent pixels show black: only what is drawn stays in the window.
    QVector<QRect> drawn;
    const IslandView::Drawn& d = view_->drawn();
    if (d.visible && d.rect.width() > 0 && d.rect.height() > 0)
        drawn = shapeRows(QRectF(d.rect.topLeft() * ratio, d.rect.size() * ratio), d.topRadius * ratio, d.bottomRadius * ratio);
    drawn += popups;
    overlay->setBoundingShape(drawn);
}

void IslandController::dismissOnOutsideClick() {
    const IslandPanel::Kind kind = model_.prompts().panel().kind;
    if (kind == IslandPanel::Kind::record || kind == IslandPanel::Kind::history) model_.prompts().show(IslandPanel::none());
}

void IslandController::onPressed(QPoint, quint32 topLevel) {
    // Presses in our own windows (the island, the history window) close nothing.
    if (topLevel)
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->isVisible() && w->handle() && pointer_->topLevelOf(quint32(w->winId())) == topLevel) return;
    dismissOnOutsideClick();
}

void IslandController::watchPopups() {
    // Qt Quick's menus and tool tips are items of the window's overlay, made on first use, while
    // they are open.
    const auto findOverlay = [this] {
        if (overlay_) return;
        for (QQuickItem* child : window_->contentItem()->childItems())
            if (child->inherits("QQuickOverlay")) overlay_ = child;
        if (!overlay_) return;
        connect(overlay_, &QQuickItem::childrenChanged, this, [this] {
            for (QQuickItem* popup : overlay_->childItems())
                for (auto signal : {&QQuickItem::visibleChanged, &QQuickItem::xChanged, &QQuickItem::yChanged,
                                    &QQuickItem::widthChanged, &QQuickItem::heightChanged})
                    connect(popup, signal, this, &IslandController::updateMouseThrough, Qt::UniqueConnection);
            updateMouseThrough();
        });
    };
    findOverlay();
    // The overlay joins the window while it is still being made (as a mere item): it is looked
    // for once it is whole.
    connect(window_->contentItem(), &QQuickItem::childrenChanged, this, findOverlay, Qt::QueuedConnection);
}

}  // namespace zelmor
