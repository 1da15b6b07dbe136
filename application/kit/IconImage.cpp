/*
 * Loads SVG icons by name and paints them as single-colour images. iconImage asks one static
 * cache, which returns the file's bytes; render then rasterises those bytes anew at each call, so
 * one cached icon serves every size and tint.
 */
#include "IconImage.h"

#include "Paths.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>

namespace zelmor {

QImage IconImage::render(QSize size, const QColor& tint) const {
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    if (isNull() || size.isEmpty()) return out;
    QByteArray bytes = svg;
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer, "svg");
    const QSize natural = reader.size().isValid() ? reader.size() : size;
    const QSize fitted = natural.scaled(size, Qt::KeepAspectRatio);
    // Integer scaling can round a thin shape to nothing: 100x1 fitted into 16x16 gives 16x0.
    if (fitted.isEmpty()) return out;
    reader.setScaledSize(fitted);
    const QImage shape = reader.read();
    if (shape.isNull()) return out;
    QPainter p(&out);
    p.drawImage((size.width() - fitted.width()) / 2, (size.height() - fitted.height()) / 2, shape);
    // Template rendering: only the shape's coverage counts, its own colours do not.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), tint);
    return out;
}

IconImage IconCache::get(const QString& name) {
    // Held through the file read as well, so two threads asking for the same new name cannot both
    // load it.
    std::lock_guard lock(mutex_);
    if (const auto it = icons_.constFind(name); it != icons_.constEnd()) return *it;
    IconImage icon;
    if (!folder_.isEmpty()) {
        QFile file(folder_ + QLatin1Char('/') + name + QStringLiteral(".svg"));
        if (file.open(QIODevice::ReadOnly)) icon.svg = file.readAll();
    }
    icons_.insert(name, icon);
    return icon;
}

IconImage iconImage(const QString& name) {
    static IconCache cache(paths::resourcesDir() + QStringLiteral("/icons"));
    return cache.get(name);
}

}  // namespace zelmor
