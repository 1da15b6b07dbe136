#pragma once
// The keyboard on a window of the test desktop: which item holds it, where Tab takes it, and
// whether the focus mark is drawn around it. Keys go through xdotool, so the test holds the
// "keyboard" lock and its window must be active.
#include "QuickSupport.h"
#include "TestSupport.h"

#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <functional>

namespace zelmor::test {

// The item that holds the window's keyboard, or its nearest ancestor with an object name.
inline QQuickItem* focusedNamed(const QQuickWindow& window) {
    for (QQuickItem* i = window.activeFocusItem(); i; i = i->parentItem())
        if (!i->objectName().isEmpty()) return i;
    return nullptr;
}

// Its object name; empty when nothing named holds the keyboard.
inline QString focusedName(const QQuickWindow& window) {
    QQuickItem* i = focusedNamed(window);
    return i ? i->objectName() : QString();
}

// Whether the keyboard is in the item of that name or below it (a list's current row holds it
// for its list).
inline bool holdsKeyboard(const QQuickWindow& window, const QString& name) {
    for (QQuickItem* i = window.activeFocusItem(); i; i = i->parentItem())
        if (i->objectName() == name) return true;
    return false;
}

// Presses a key (as xdotool names it) and waits until the keyboard has left the item that held it.
inline bool pressToMove(QQuickWindow& window, const QString& key) {
    QQuickItem* before = window.activeFocusItem();
    return xdotool({QStringLiteral("key"), key}) && waitUntil([&] { return window.activeFocusItem() != before; }, 5000);
}

// Whether a ring of `ring`'s colour is drawn just outside the item: the middle of each of its
// four edges has that colour within a few pixels outside it, in what the window last drew.
inline bool markDrawn(QQuickWindow& window, QQuickItem* item, const QColor& ring) {
    if (!item) return false;
    const QImage picture = grab(window);
    const qreal ratio = window.devicePixelRatio();
    const QRectF box(item->mapToScene(QPointF(0, 0)) * ratio, item->size() * ratio);
    const auto near = [&](QPointF p) {
        const QPoint at = p.toPoint();
        if (!picture.rect().contains(at)) return false;
        const QColor c = picture.pixelColor(at);
        return std::abs(c.red() - ring.red()) + std::abs(c.green() - ring.green()) + std::abs(c.blue() - ring.blue()) < 90;
    };
    // Along the middle third of an edge, each sample finds the ring 1 to 6 pixels out.
    const auto edge = [&](QPointF from, QPointF to, QPointF out) {
        int hits = 0, samples = 0;
        for (double t = 0.35; t <= 0.65; t += 0.05, ++samples) {
            const QPointF p = from + (to - from) * t;
            for (int d = 1; d <= 6; ++d)
                if (near(p + out * d)) {
                    ++hits;
                    break;
                }
        }
        return hits * 10 >= samples * 8;
    };
    return edge(box.topLeft(), box.topRight(), {0, -1}) && edge(box.bottomLeft(), box.bottomRight(), {0, 1}) &&
           edge(box.topLeft(), box.bottomLeft(), {-1, 0}) && edge(box.topRight(), box.bottomRight(), {1, 0});
}

// From where the keyboard is now, Tab (or another key) pressed `count` times: the name of each
// item it reached, as `name` gives it (by default its object name), and whether each one had
// the mark drawn around it.
struct TabStep {
    QString name;
    bool marked = false;
};
inline std::vector<TabStep> walkFocus(QQuickWindow& window, int count, const QColor& ring,
                                      const std::function<QString(QQuickItem*)>& name = {},
                                      const QString& key = QStringLiteral("Tab")) {
    std::vector<TabStep> steps;
    for (int i = 0; i < count; ++i) {
        if (!pressToMove(window, key)) {
            steps.push_back({QStringLiteral("<no move>"), false});
            break;
        }
        QQuickItem* held = focusedNamed(window);
        // The mark may come with the next frame, once the page has scrolled the item into view.
        const bool marked = waitUntil([&] { return markDrawn(window, held, ring); }, 3000);
        steps.push_back({held ? (name ? name(held) : held->objectName()) : QString(), marked});
    }
    return steps;
}

inline QStringList names(const std::vector<TabStep>& steps) {
    QStringList out;
    for (const TabStep& s : steps) out << s.name;
    return out;
}

inline QStringList unmarked(const std::vector<TabStep>& steps) {
    QStringList out;
    for (const TabStep& s : steps)
        if (!s.marked) out << s.name;
    return out;
}

}  // namespace zelmor::test
