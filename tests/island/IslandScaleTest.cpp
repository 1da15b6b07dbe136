// The island on a screen whose scale factor is 1, 1.25, 1.5 or 2: on an X server of the test's
// own at 1920x1080, without and with a compositing manager, a child run of this program at
// each scale opens every panel, checks on the screen's own pixels that the card is drawn whole,
// and presses every control of it with xdotool, in device pixels, as the user's pointer does;
// another child starts with the island hidden and presses through its window.
#include "CallRecord.h"
#include "IslandTestSupport.h"
#include "XcbDisplay.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <xcb/xcb.h>

using namespace zelmor;
using namespace zelmor::test;

namespace {

// The child run's variable: "bare" without a compositing manager, "composited" with one.
constexpr const char* childVariable = "ZELMOR_ISLAND_SCALE_CHILD";

// A logical point of the screen in the X server's device pixels.
QPoint toDevice(QPointF logical) {
    const QScreen* s = QGuiApplication::primaryScreen();
    const QPointF origin = s->geometry().topLeft();
    return ((logical - origin) * s->devicePixelRatio() + origin).toPoint();
}

// What the X server shows in that rectangle of device pixels, composited or not.
QImage screenPixels(const QRect& r) {
    const x11::XcbDisplay display = x11::XcbDisplay::open();
    if (!display) return {};
    xcb_connection_t* c = display.connection;
    const x11::Freed<xcb_get_image_reply_t> reply{xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, display.screen->root, int16_t(r.x()), int16_t(r.y()),
                      uint16_t(r.width()), uint16_t(r.height()), ~0u),
        nullptr)};
    QImage image;
    if (reply.p)
        image = QImage(xcb_get_image_data(reply.p), r.width(), r.height(), r.width() * 4, QImage::Format_RGB32).copy();
    xcb_disconnect(c);
    return image;
}

bool green(const QColor& c) { return c.green() > 150 && c.red() < 80 && c.blue() < 80; }

// Another program's window under the whole screen, plain green, noting every press.
class GreenBelow : public QRasterWindow {
public:
    GreenBelow() {
        setFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        setGeometry(screenArea());
    }
    QList<QPoint> presses;

protected:
    void mousePressEvent(QMouseEvent* e) override { presses << e->globalPosition().toPoint(); }
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(), size()), QColor(0, 200, 0)); }
};

// What the user can press: buttons, text fields, and items that take taps.
struct Control {
    QPointer<QQuickItem> item;
    QPointer<QObject> pressable;  // what says it is pressed; none for a text field, which takes the keyboard
    QString name;
};

QString describe(QQuickItem* item) {
    if (!item->objectName().isEmpty()) return item->objectName();
    for (const char* property : {"text", "tip", "placeholder", "name"})
        if (const QString text = item->property(property).toString(); !text.isEmpty()) return text;
    return QString::fromLatin1(item->metaObject()->className());
}

bool isPanelView(const QQuickItem* item) {
    return QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String("PanelView"));
}

void panelViews(QQuickItem* item, QList<QQuickItem*>& out) {
    if (isPanelView(item)) out << item;
    for (QQuickItem* child : item->childItems()) panelViews(child, out);
}

// The menus and tool tips open in the window.
int openPopups(QQuickItem* content) {
    int open = 0;
    for (QQuickItem* child : content->childItems())
        if (child->inherits("QQuickOverlay"))
            for (QQuickItem* popup : child->childItems()) open += popup->isVisible();
    return open;
}

void collect(QQuickItem* item, std::vector<Control>& out) {
    if (!item->isVisible() || !item->isEnabled() || item->opacity() == 0) return;
    const bool sized = item->width() > 0 && item->height() > 0;
    if (item->inherits("QQuickAbstractButton")) {
        if (sized) out.push_back({item, item, describe(item)});
        return;  // its parts are the button
    }
    if (item->inherits("QQuickTextInput")) {
        if (sized) out.push_back({item, nullptr, describe(item)});
        return;
    }
    // A tap handler of the panel itself only takes the keyboard from a field.
    if (sized && !isPanelView(item))
        for (QObject* child : item->children())
            if (child->inherits("QQuickTapHandler") && child->property("enabled").toBool())
                out.push_back({item, child, describe(item)});
    for (QQuickItem* child : item->childItems()) collect(child, out);
}

// The releases of the pointer's buttons that a window has taken.
class ReleaseCount : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == QEvent::MouseButtonRelease;
        return false;
    }
};

class ScaledIsland : public IslandTest {
public:
    void TestBody() override;

private:
    struct Panel {
        const char* name;
        bool recording;
        std::function<void()> open;
    };
    // What a press may have changed: then the panel is opened afresh.
    QString state() {
        return model->prompts().panel().describe() + (session().isRecording() ? "|rec|" : "|idle|") +
               session().heard().join(QLatin1Char(',')) + QLatin1Char('|') + island->view().contentKey() +
               QStringLiteral("|%1").arg(openPopups(island->window().contentItem()));
    }
    void openAfresh(const Panel& p) {
        // The pointer away from the island, where it opens no tool tip.
        ASSERT_TRUE(xdotool({"mousemove", "5", QString::number(toDevice(desktopPoint()).y())}));
        model->prompts().show(IslandPanel::none());
        // From the closed island, sprung shut.
        await([&] {
            const IslandView::Drawn& d = island->view().drawn();
            return island->window().width() < islandWindowWidth && (!d.visible || d.rect.size() == island->layout().shapeSize());
        }, "the closed island");
        if (session().isRecording()) stopAndWait();
        if (p.recording) record(std::nullopt, meeting(QStringLiteral(u"Планёрка"), {QStringLiteral(u"Анна"), QStringLiteral(u"Борис")}));
        p.open();
        awaitPanel();
    }
    std::vector<Control> controls() {
        // The panel of the last opening may linger until its deferred deletion.
        QList<QQuickItem*> panels;
        await([&] {
            panels.clear();
            panelViews(island->window().contentItem(), panels);
            return panels.size() == 1;
        }, "one panel");
        std::vector<Control> out;
        if (panels.size() == 1) collect(panels[0], out);
        return out;
    }
    // The card on the screen: every part of it drawn, nothing of the window beside or below it.
    void drawnWhole(const char* panel) {
        SCOPED_TRACE(panel);
        const QRectF card = island->view().drawn().rect.translated(island->window().position());
        const QRect device(toDevice(card.topLeft()), toDevice(card.bottomRight()));
        const double ratio = island->window().devicePixelRatio();
        const int beyond = int(std::ceil(12 * ratio));
        const QRect grabbed = device.adjusted(0, 0, beyond + 1, beyond + 1);
        QImage image;
        int cut = 0;
        QString where;
        const auto look = [&] {
            image = screenPixels(grabbed);
            if (image.isNull()) return false;
            cut = 0;
            where.clear();
            for (const double fx : {0.02, 0.25, 0.5, 0.75, 0.98})
                for (const double fy : {0.06, 0.5, 0.85}) {
                    const QPoint p(int(fx * (device.width() - 1)), int(fy * (device.height() - 1)));
                    if (green(image.pixelColor(p))) ++cut, where += QStringLiteral(" %1,%2").arg(p.x()).arg(p.y());
                }
            return cut == 0;
        };
        // What the window last drew, once the server has taken its shape and the compositing
        // manager has shown the frame: on a busy machine it shows an earlier one, of a card still
        // growing, for a while.
        waitUntil(look, 20000);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(cut, 0) << "the window below shows through the card at" << where.toStdString() << " of "
                          << device.width() << "x" << device.height();
        // Beside and below it the window below shows.
        for (const QPoint p : {QPoint(device.width() + beyond, device.height() / 2), QPoint(device.width() / 2, device.height() + beyond)})
            EXPECT_TRUE(green(image.pixelColor(p))) << p.x() << "," << p.y() << ": " << image.pixelColor(p).name().toStdString();
    }
};

void ScaledIsland::TestBody() {
    const bool composited = qEnvironmentVariable(childVariable) == QLatin1String("composited");
    GreenBelow below;
    below.show();
    ASSERT_TRUE(waitUntil([&] { return below.isExposed(); }));
    writeLibrary({QStringLiteral(u"Вера"), QStringLiteral(u"Глеб")});
    makeCall(QStringLiteral("2026-03-02_09-30-00"), {{"duration_sec", 600}, {"title", "Планёрка"}});
    makeCall(QStringLiteral("2026-03-01_15-00-00"), {{"duration_sec", 90}, {"title", "Созвон с Анной"}});
    reload();
    QStringList opened;
    model->openTranscript = [&](const CallRecord& call) { opened << call.id(); };
    showIsland();
    ReleaseCount releases;
    island->window().installEventFilter(&releases);
    ASSERT_TRUE(island->window().overlay());
    ASSERT_EQ(island->window().overlay()->compositing(), composited);
    std::printf("scale %.2f, %s\n", island->window().devicePixelRatio(), composited ? "composited" : "no compositor");

    NewVoice unnamed;
    unnamed.id = QStringLiteral(u"Собеседник 1");
    unnamed.at = 12;
    NewVoice known = unnamed;
    known.guess = QStringLiteral(u"Вера");
    const CallApp zoom = app(QStringLiteral("zoom"), QStringLiteral("Zoom"));
    // The history first: every recording below adds a call to it.
    const std::vector<Panel> panels{
        {"history", false, [&] { model->prompts().show(IslandPanel::history()); }},
        {"record", false, [&] { model->prompts().show(IslandPanel::record()); }},
        {"recording", true,
         [&] {
             model->prompts().show(IslandPanel::record());
             model->prompts().addNewVoice(unnamed);  // waits behind the open panel, its chip dashed
         }},
        {"meeting", false,
         [&] { model->prompts().prompt(IslandPanel::meeting(meeting(QStringLiteral(u"Планёрка"), {QStringLiteral(u"Анна")})), 600); }},
        {"call", false, [&] { model->prompts().prompt(IslandPanel::call(zoom), 600); }},
        {"call ended", true, [&] { model->prompts().prompt(IslandPanel::callEnded(zoom), 600); }},
        {"known voice", true, [&] { model->prompts().prompt(IslandPanel::newVoice(known), 600); }},
        {"new voice", true, [&] { model->prompts().prompt(IslandPanel::newVoice(unnamed), 600); }},
    };
    for (const Panel& panel : panels) {
        SCOPED_TRACE(panel.name);
        openAfresh(panel);
        drawnWhole(panel.name);
        const std::vector<Control> all = controls();
        EXPECT_GE(all.size(), 4u);  // the two tabs, the settings button and the panel's own
        QStringList pressed;
        for (const Control& c : all) pressed << c.name;
        std::printf("%s: %s\n", panel.name, qPrintable(pressed.join(QStringLiteral(", "))));
        QString before = state();
        for (size_t i = 0; i < all.size(); ++i) {
            if (state() != before) {
                openAfresh(panel);
                before = state();
            }
            const std::vector<Control> now = controls();
            const auto names = [](const std::vector<Control>& list) {
                QStringList out;
                for (const Control& c : list) out << c.name;
                return out.join(QStringLiteral(" | ")).toStdString();
            };
            ASSERT_EQ(now.size(), all.size()) << names(now) << " after " << names(all);
            const Control& c = now[i];
            SCOPED_TRACE(c.name.toStdString());
            QQuickItem* item = c.item;
            const QPoint at = toDevice(item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)));
            ASSERT_TRUE(xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "mousedown", "1"}));
            EXPECT_TRUE(waitUntil([&] {
                if (!c.item) return false;
                return c.pressable ? c.pressable->property("pressed").toBool() : c.item->hasActiveFocus();
            }, 10000)) << "the press at " << at.x() << "," << at.y() << " did not reach it"
                       << (c.item ? "" : " (it has gone)");
            const int released = releases.count;
            ASSERT_TRUE(xdotool({"mouseup", "1"}));
            // What the release does is done before the next press.
            ASSERT_TRUE(waitUntil([&] { return releases.count > released; }));
            EXPECT_EQ(below.presses, QList<QPoint>());
            below.presses.clear();
            // A start or a stop it began runs to its end before the next press, and so does a naming.
            ASSERT_TRUE(waitUntil([&] { return !session().isBusy() && !model->prompts().naming(); }));
        }
    }
}

// Started with the idle island switched off: nothing is drawn, and every press in the island's
// window, at the top centre of the screen, reaches the window below, from the first moment.
class HiddenIsland : public IslandTest {
public:
    void TestBody() override {
        GreenBelow below;
        below.show();
        ASSERT_TRUE(waitUntil([&] { return below.isExposed(); }));
        model->settings().setShowIdleIsland(false);
        showIsland();
        ASSERT_TRUE(island->window().overlay());
        EXPECT_EQ(input(), QVector<QRect>());
        // Where the idle tab would be, and the corners of the window.
        const QRect window = island->window().geometry();
        const QPoint centre(window.center().x(), window.y() + 16);
        for (const QPoint at : {centre, window.topLeft() + QPoint(4, 4), window.bottomRight() - QPoint(4, 4)}) {
            const QPoint device = toDevice(at);
            SCOPED_TRACE(testing::Message() << device.x() << "," << device.y());
            const qsizetype before = below.presses.size();
            ASSERT_TRUE(xdotool({"mousemove", QString::number(device.x()), QString::number(device.y()), "click", "1"}));
            EXPECT_TRUE(waitUntil([&] { return below.presses.size() > before; })) << "the island's window took the press";
        }
    }
};

[[maybe_unused]] const bool childRegistered = [] {
    if (!qEnvironmentVariableIsSet(childVariable)) return false;
    ::testing::RegisterTest("IslandAtScale", "EveryControlTakesItsPressAndTheCardIsDrawnWhole", nullptr, nullptr,
                            __FILE__, __LINE__, []() -> IslandTest* { return new ScaledIsland; });
    ::testing::RegisterTest("IslandAtScale", "AHiddenIslandTakesNoPress", nullptr, nullptr, __FILE__, __LINE__,
                            []() -> IslandTest* { return new HiddenIsland; });
    return true;
}();

// Whether a compositing manager holds the selection of the display that `c` is connected to.
bool compositing(xcb_connection_t* c) {
    const x11::Freed<xcb_intern_atom_reply_t> atom{xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 13, "_NET_WM_CM_S0"), nullptr)};
    const x11::Freed<xcb_get_selection_owner_reply_t> owner{
        atom.p ? xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom.p->atom), nullptr) : nullptr};
    return owner.p && owner.p->owner != XCB_NONE;
}

// A scale factor, and whether a compositing manager draws the screen.
class IslandScaleTest : public ::testing::TestWithParam<std::tuple<double, bool>> {};

// Ended by a signal it handles on every way out, a failed assertion too: one killed outright
// leaves its socket behind, and the next server that takes its number cannot be reached.
struct Ends {
    QProcess& process;
    ~Ends() {
        if (process.state() == QProcess::NotRunning) return;
        process.terminate();
        if (!process.waitForFinished(10000)) process.kill();
        process.waitForFinished();
    }
};

// Runs one child test at a scale, with or without a compositing manager, on an X server of its own.
void runChild(double scale, bool composited, const char* test) {
    // A screen of its own, so that its pointer and its compositing manager are this test's alone.
    QProcess xvfb;
    const Ends xvfbEnds{xvfb};
    xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                        QStringLiteral("0"), QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"),
                                        QStringLiteral("tcp")});
    QByteArray number;
    ASSERT_TRUE(waitUntil([&] {
        number += xvfb.readAllStandardOutput();
        return number.endsWith('\n');
    }, 20000)) << "Xvfb did not start";
    const QString display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    // One connection is held the whole time: an X server resets when its last client leaves, and
    // the reset drops every connection still in its handshake, xcompmgr's or the child's.
    xcb_connection_t* watch = xcb_connect(display.toLatin1().constData(), nullptr);
    const struct Disconnects {
        xcb_connection_t* c;
        ~Disconnects() { xcb_disconnect(c); }
    } disconnects{watch};
    ASSERT_FALSE(xcb_connection_has_error(watch)) << "no connection to " << display.toStdString() << ": "
                                                  << xvfb.readAllStandardError().toStdString();
    QProcess compositor;
    const Ends compositorEnds{compositor};
    if (composited) {
        compositor.setProcessEnvironment(env);
        compositor.start(QStringLiteral("xcompmgr"), {QStringLiteral("-n")});
        ASSERT_TRUE(waitUntil([&] { return compositing(watch); }, 20000))
            << "xcompmgr did not start on " << display.toStdString() << ": " << compositor.readAllStandardError().toStdString()
            << (compositor.state() == QProcess::NotRunning ? " (it has ended)" : "") << "; the X server says: "
            << xvfb.readAllStandardError().toStdString();
    }
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
    env.insert(QString::fromLatin1(childVariable), QLatin1String(composited ? "composited" : "bare"));
    // The screen is the child's alone: its windows take the pointer and the keyboard.
    env.insert(QStringLiteral("ZELMOR_TEST_POINTER"), QStringLiteral("1"));
    env.insert(QStringLiteral("ZELMOR_TEST_KEYBOARD"), QStringLiteral("1"));
    const ProcessResult child = runProcess(QCoreApplication::applicationFilePath(),
                                           {QStringLiteral("--gtest_filter=IslandAtScale.") + QLatin1String(test)}, env, 240000);
    EXPECT_EQ(child.exitCode, 0) << child.out.toStdString() << child.err.toStdString();
    EXPECT_TRUE(child.out.contains("[  PASSED  ] 1 test")) << child.out.toStdString();
}

TEST_P(IslandScaleTest, EveryControlTakesItsPressAndTheCardIsDrawnWhole) {
    if (!onTestDisplay()) GTEST_SKIP() << "no X display with OpenGL: run inside scripts/test-env.sh";
    runChild(std::get<0>(GetParam()), std::get<1>(GetParam()), "EveryControlTakesItsPressAndTheCardIsDrawnWhole");
}

std::string scaleName(const ::testing::TestParamInfo<IslandScaleTest::ParamType>& test) {
    return "Percent" + std::to_string(int(std::lround(std::get<0>(test.param) * 100))) +
           (std::get<1>(test.param) ? "Composited" : "Bare");
}

// The scales of the screen at which a hidden island is tried.
class HiddenIslandScaleTest : public IslandScaleTest {};

TEST_P(HiddenIslandScaleTest, AHiddenIslandTakesNoPress) {
    if (!onTestDisplay()) GTEST_SKIP() << "no X display with OpenGL: run inside scripts/test-env.sh";
    runChild(std::get<0>(GetParam()), std::get<1>(GetParam()), "AHiddenIslandTakesNoPress");
}

INSTANTIATE_TEST_SUITE_P(Scales, IslandScaleTest,
                         ::testing::Combine(::testing::Values(1.0, 1.25, 1.5, 2.0), ::testing::Bool()),
                         scaleName);
INSTANTIATE_TEST_SUITE_P(Scales, HiddenIslandScaleTest,
                         ::testing::Combine(::testing::Values(1.0, 1.5, 2.0), ::testing::Bool()),
                         scaleName);

}  // namespace
