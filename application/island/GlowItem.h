#pragma once

#include <QQuickItem>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace zelmor {

// The level-driven rim around the island while recording: a blurred halo dropped a little and a
// thin rim, both stroked along the island's outline with an angular gradient that goes round
// every 8 seconds. It redraws at most 30 times a second while it runs and reads the levels once
// per frame. It lies behind the island and takes no clicks.
class GlowItem : public QQuickItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(Glow)
    // The island's shape, centred in this item (which is larger, to hold the halo).
    Q_PROPERTY(qreal shapeWidth MEMBER shapeWidth_ NOTIFY shapeChanged)
    Q_PROPERTY(qreal shapeHeight MEMBER shapeHeight_ NOTIFY shapeChanged)
    Q_PROPERTY(qreal topRadius MEMBER topRadius_ NOTIFY shapeChanged)
    Q_PROPERTY(qreal bottomRadius MEMBER bottomRadius_ NOTIFY shapeChanged)
    // An object that is a LevelSource.
    Q_PROPERTY(QObject* source MEMBER source_ NOTIFY sourceChanged)
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
public:
    explicit GlowItem(QQuickItem* parent = nullptr);

    bool running() const { return timer_.isActive(); }
    void setRunning(bool running);
    // Frames drawn so far (for the benchmark).
    int frames() const { return frames_; }

Q_SIGNALS:
    void shapeChanged();
    void sourceChanged();
    void runningChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;

private:
    void tick();

    qreal shapeWidth_ = 0, shapeHeight_ = 0, topRadius_ = 0, bottomRadius_ = 0;
    QObject* source_ = nullptr;
    QTimer timer_;
    float me_ = 0, them_ = 0;
    int frames_ = 0;
};

}  // namespace zelmor
