/*
 * Sets up a transparent frameless window and moves keyboard focus to and from it. With a usable
 * X11 overlay both go through that; otherwise takeFocus asks Qt for activation and returnFocus
 * does nothing.
 */
#include "IslandWindow.h"

#include "OverlayWindow.h"

#include <QGuiApplication>
#include <QSurfaceFormat>

namespace zelmor {

IslandWindow::IslandWindow() {
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint |
             Qt::NoDropShadowWindowHint);
    // Set before create(), because a native surface keeps the format it was created with.
    QSurfaceFormat f = format();
    f.setAlphaBufferSize(8);
    setFormat(f);
    setColor(Qt::transparent);
    setTitle(QStringLiteral("Zelmor"));
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        create();
        overlay_ = std::make_unique<x11::OverlayWindow>(quint32(winId()));
        if (!overlay_->available()) overlay_.reset();
    }
}

IslandWindow::~IslandWindow() = default;

void IslandWindow::takeFocus() {
    if (overlay_) overlay_->takeFocus();
    else requestActivate();
}

void IslandWindow::returnFocus() {
    if (overlay_) overlay_->returnFocus();
}

}  // namespace zelmor
