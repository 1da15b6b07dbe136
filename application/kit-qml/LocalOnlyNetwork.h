#pragma once

#include <QNetworkAccessManager>
#include <QQmlNetworkAccessManagerFactory>

namespace zelmor {

// The network of the views: the program's own resources (qrc:, file:) load, every other URL
// fails at once without a request. Views show texts of calls, calendars and the model, and
// whatever such a text names (an image in markup, a font, a component) is never fetched.
class LocalOnlyNetwork : public QNetworkAccessManager {
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* data) override;
};

// Gives every engine a LocalOnlyNetwork; any thread.
class LocalOnlyNetworkFactory : public QQmlNetworkAccessManagerFactory {
public:
    QNetworkAccessManager* create(QObject* parent) override { return new LocalOnlyNetwork(parent); }
};

}  // namespace zelmor
