#pragma once

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QSize>
#include <QString>
#include <mutex>

namespace zelmor {

// A template icon: one SVG drawn in a single colour of the caller's choice. Empty when its file is
// missing or unreadable; an empty icon draws nothing.
struct IconImage {
    QByteArray svg;

    bool isNull() const { return svg.isEmpty(); }
    // The icon in `tint` (its shape keeps the tint's alpha), scaled to fit `size` with its aspect
    // ratio kept and centred; transparent elsewhere. An empty icon gives a transparent image.
    QImage render(QSize size, const QColor& tint) const;
};

// Icons of one folder ("name.svg"), each read from disk at most once; a failure is kept too, so a
// missing file is tried once. Entries are never dropped. Qt's image loader may ask from its own
// thread, hence the lock.
class IconCache {
public:
    explicit IconCache(QString folder) : folder_(std::move(folder)) {}
    IconImage get(const QString& name);

private:
    QString folder_;
    std::mutex mutex_;
    QHash<QString, IconImage> icons_;
};

// The icon of that name from the bundled resources' icons folder, through one cache per process.
IconImage iconImage(const QString& name);

}  // namespace zelmor
