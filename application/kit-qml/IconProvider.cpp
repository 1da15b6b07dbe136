#include "IconProvider.h"

#include "IconImage.h"
#include "LocalOnlyNetwork.h"

#include <QQmlEngine>

namespace zelmor {

QImage IconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    const qsizetype mark = id.indexOf(QLatin1Char('?'));
    const QString name = mark < 0 ? id : id.left(mark);
    const QColor tint = mark < 0 ? QColor(Qt::black) : QColor(id.mid(mark + 1));
    const QSize side = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(24, 24);
    QImage image = iconImage(name).render(side, tint.isValid() ? tint : QColor(Qt::black));
    if (size) *size = image.size();
    return image;
}

void installKit(QQmlEngine& engine) {
    // Where the modules built into the program put their files.
    if (!engine.importPathList().contains(QStringLiteral("qrc:/qt/qml"))) engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    if (!engine.imageProvider(QStringLiteral("icon"))) engine.addImageProvider(QStringLiteral("icon"), new IconProvider);
    // Every engine of the program comes here, so no view can fetch anything.
    static LocalOnlyNetworkFactory localOnly;
    if (!engine.networkAccessManagerFactory()) engine.setNetworkAccessManagerFactory(&localOnly);
}

}  // namespace zelmor
