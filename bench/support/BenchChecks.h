#pragma once

// What a benchmark checks before its figures mean anything: that its view loaded without a
// warning, and that what it measures is there and does what it times. A failed check prints why
// and ends the benchmark with 1, before any figure.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zelmor::bench {

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "bench: %s\n", what);
    std::fflush(stdout);
    std::fflush(stderr);
    // Quick, so that nothing of a half-made view runs on in the destructors.
    std::_Exit(1);
}

inline void require(bool holds, const char* what) {
    if (!holds) fail(what);
}

// Counts the warnings Qt prints (the QML engine's among them) while it lives, and still prints them.
class Warnings {
public:
    Warnings() {
        counted() = 0;
        previous() = qInstallMessageHandler(&Warnings::handle);
    }
    ~Warnings() { qInstallMessageHandler(previous()); }
    Warnings(const Warnings&) = delete;
    Warnings& operator=(const Warnings&) = delete;

    int count() const { return counted(); }
    // Stops the benchmark when anything was warned since it began, naming the stage.
    void requireNone(const char* stage) const {
        if (counted() == 0) return;
        std::fprintf(stderr, "bench: %d warning(s) %s\n", counted(), stage);
        fail("a view that warns is not the view measured");
    }

private:
    static int& counted() {
        static int n = 0;
        return n;
    }
    static QtMessageHandler& previous() {
        static QtMessageHandler h = nullptr;
        return h;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) ++counted();
        if (previous()) previous()(type, context, message);
        else std::fprintf(stderr, "%s\n", qPrintable(message));
    }
};

// Waits for the next frame of the window, with the event loop running; false after `ms`.
inline bool nextFrame(QQuickWindow& window, int ms = 10000) {
    bool swapped = false;
    const auto c = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
    window.update();
    QElapsedTimer timer;
    timer.start();
    while (!swapped && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QObject::disconnect(c);
    return swapped;
}

// The pixels of an item as the window drew them.
inline QImage drawn(QQuickWindow& window, const QQuickItem& item) {
    const QImage picture = window.grabWindow();
    const qreal ratio = window.devicePixelRatio();
    const QRectF box = item.mapRectToScene(QRectF(0, 0, item.width(), item.height()));
    return picture.copy(QRectF(box.topLeft() * ratio, box.size() * ratio).toAlignedRect());
}

// Whether the item is drawn with more than one colour, that is, with something in it.
inline bool hasContent(const QImage& image) {
    if (image.isNull()) return false;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb first = argb.pixel(0, 0);
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (line[x] != first) return true;
    }
    return false;
}

}  // namespace zelmor::bench
