// Writes what the X display shows (all of it, or a rectangle of it) as a PNG file:
//   zelmor_grab FILE [X Y WIDTH HEIGHT]
// With --backdrop it instead covers the screen with a quiet desktop-like picture, below every
// other window, until it is ended; screenshots then show what is transparent.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <xcb/xcb.h>

namespace {

class Backdrop : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient sky(0, 0, width(), height());
        sky.setColorAt(0, QColor(0x3a, 0x4d, 0x6b));
        sky.setColorAt(1, QColor(0x8a, 0x6a, 0x7d));
        p.fillRect(QRect(0, 0, width(), height()), sky);
        // A light window of some other program, so that translucency shows against both.
        p.fillRect(QRect(width() / 2 - 500, 150, 420, 520), QColor(0xf2, 0xf2, 0xf4));
        p.setPen(QColor(0x30, 0x30, 0x38));
        for (int i = 0; i < 18; ++i) p.drawLine(width() / 2 - 470, 190 + i * 26, width() / 2 - 160 - (i % 4) * 40, 190 + i * 26);
    }
};

int grab(const char* file, int x, int y, int w, int h) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 2;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (w <= 0) w = screen->width_in_pixels, h = screen->height_in_pixels;
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, int16_t(x), int16_t(y), uint16_t(w), uint16_t(h), ~0u),
        nullptr);
    if (!reply) return 3;
    const uint8_t* data = xcb_get_image_data(reply);
    QImage image(data, w, h, w * 4, QImage::Format_RGB32);
    const bool ok = image.copy().save(QString::fromLocal8Bit(file));
    std::free(reply);
    xcb_disconnect(c);
    return ok ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--backdrop") {
        QGuiApplication app(argc, argv);
        Backdrop window;
        // Left to the window manager, which keeps it below its windows as a desktop; one that
        // bypassed it would lie above every window the manager stacks.
        window.setFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint | Qt::WindowDoesNotAcceptFocus);
        window.setGeometry(QGuiApplication::primaryScreen()->geometry());
        window.show();
        return app.exec();
    }
    if (argc != 2 && argc != 6) {
        std::fprintf(stderr, "usage: zelmor_grab FILE [X Y WIDTH HEIGHT] | --backdrop\n");
        return 1;
    }
    if (argc == 6) return grab(argv[1], std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    return grab(argv[1], 0, 0, 0, 0);
}
