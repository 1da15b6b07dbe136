#include "LocalOnlyNetwork.h"

#include "KitQmlLog.h"

#include <QNetworkRequest>

namespace zelmor {

QNetworkReply* LocalOnlyNetwork::createRequest(Operation op, const QNetworkRequest& request, QIODevice* data) {
    const QUrl url = request.url();
    if (url.isLocalFile() || url.scheme() == QLatin1String("qrc"))
        return QNetworkAccessManager::createRequest(op, request, data);
    // A request without a URL: the reply fails with an unknown protocol and nothing is sent.
    qCDebug(kitQmlLog).noquote() << QStringLiteral(u"отказано в запросе к %1").arg(url.toDisplayString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveUserInfo));
    QNetworkRequest refused(request);
    refused.setUrl(QUrl());
    return QNetworkAccessManager::createRequest(op, refused, nullptr);
}

}  // namespace zelmor
