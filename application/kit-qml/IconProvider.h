#pragma once

#include <QQuickImageProvider>

class QQmlEngine;

namespace zelmor {

// "image://icon/NAME?COLOUR": the template icon NAME drawn in COLOUR (any form QColor reads,
// "#aarrggbb" included) at the requested size. Icons come through the process-wide icon cache,
// so each file is read at most once and a missing one stays an empty, transparent image.
class IconProvider : public QQuickImageProvider {
public:
    IconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

// What an engine needs before it loads views of the kit: the import path of the modules built
// into the program, the icon provider, and a network that fetches nothing (LocalOnlyNetwork).
void installKit(QQmlEngine& engine);

}  // namespace zelmor
