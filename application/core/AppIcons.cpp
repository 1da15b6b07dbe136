/*
 * Builds a tray icon out of one SVG, drawn afresh at six pixel sizes so that none of them is
 * scaled from another. A plain icon goes from the reader straight into the QIcon. A template icon
 * is read as a shape, tinted twice, and put together as dark copies around a light one.
 */
#include "AppIcons.h"

#include "Paths.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>

namespace zelmor {

namespace {

// Stretches the drawing to a square whatever its proportions. A failed read gives a null image,
// which the template path checks for.
QImage render(const QString& path, int size) {
    QImageReader reader(path);
    reader.setScaledSize(QSize(size, size));
    QImage image = reader.read();
    return image.isNull() ? image : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The template's shape filled with a colour.
QImage filled(const QImage& shape, const QColor& colour) {
    QImage out = shape;
    QPainter p(&out);
    // SourceIn keeps the alpha of what is already painted and takes only the colour from the fill,
    // so soft edges stay soft.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), colour);
    return out;
}

}  // namespace

QIcon trayIcon(const QString& name, bool isTemplate) {
    const QString path = paths::resourcesDir() + QStringLiteral("/icons/") + name + QStringLiteral(".svg");
    if (!QFileInfo::exists(path)) return {};
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        if (!isTemplate) {
            icon.addPixmap(QPixmap::fromImage(render(path, size)));
            continue;
        }
        // The shape a little smaller than the icon, so that the rim fits inside it.
        const int rim = std::max(1, size / 16);
        // The rim is taken off both sides: size 16 gives rim 1 and a shape of 14, size 64 gives
        // rim 4 and a shape of 56.
        const QImage shape = render(path, size - 2 * rim);
        if (shape.isNull()) return {};
        QImage out(size, size, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::transparent);
        QPainter p(&out);
        const QImage dark = filled(shape, QColor(0x20, 0x20, 0x20, 0xd0));
        // The offsets run from 0 to twice the rim, so the outermost copies just touch the icon's
        // edge. Rim 1 makes 8 dark copies, and the light shape must come after them to lie on top.
        for (int dx = -rim; dx <= rim; ++dx)
            for (int dy = -rim; dy <= rim; ++dy)
                if (dx || dy) p.drawImage(rim + dx, rim + dy, dark);
        p.drawImage(rim, rim, filled(shape, QColor(0xf2, 0xf2, 0xf2)));
        // The painter lets go of the image before it is turned into a pixmap.
        p.end();
        icon.addPixmap(QPixmap::fromImage(out));
    }
    return icon;
}

}  // namespace zelmor
