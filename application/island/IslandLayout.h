#pragma once

#include "IslandMetrics.h"

#include <QObject>
#include <QSizeF>
#include <functional>

namespace zelmor {

// The geometry shared by the island's controller and its root view: the metrics of the screen
// the island is on, and the size of the shape the island is heading for (zero while invisible).
class IslandLayout : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasNotch READ hasNotch NOTIFY metricsChanged)
    Q_PROPERTY(double top READ top NOTIFY metricsChanged)
    Q_PROPERTY(double notchWidth READ notchWidth NOTIFY metricsChanged)
public:
    explicit IslandLayout(IslandMetrics metrics, QObject* parent = nullptr) : QObject(parent), metrics_(metrics) {}

    const IslandMetrics& metrics() const { return metrics_; }
    void setMetrics(const IslandMetrics& m) {
        if (m == metrics_) return;
        metrics_ = m;
        Q_EMIT metricsChanged();
    }
    bool hasNotch() const { return metrics_.hasNotch; }
    double top() const { return metrics_.top; }
    double notchWidth() const { return metrics_.notchWidth; }

    QSizeF shapeSize() const { return shapeSize_; }
    // The root view writes the size it is heading for, then the controller redoes its mouse test.
    void report(const QSizeF& size) {
        shapeSize_ = size;
        if (onResize) onResize();
    }
    std::function<void()> onResize;

Q_SIGNALS:
    void metricsChanged();

private:
    IslandMetrics metrics_;
    QSizeF shapeSize_;
};

}  // namespace zelmor
