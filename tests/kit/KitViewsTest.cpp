// The kit's views in real windows on the test display, where their pixels are what they do.
#include "IconProvider.h"
#include "QuickSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QUrl>
#include <QFontMetricsF>
#include <QQmlComponent>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>
#include <memory>

// Pulls the statically linked kit module into this program, so that "import Zelmor.Kit" can be
// resolved. It stays outside the namespaces because it refers to a function declared at global
// scope.
Q_IMPORT_QML_PLUGIN(Zelmor_KitPlugin)

using namespace zelmor;
using namespace zelmor::test;

namespace {

// gtest builds a new fixture for each test, so no test sees components or settings that another
// left in the engine.
class KitViewsTest : public ::testing::Test {
protected:
    // Runs before the test body, so the engine is set up before any QML is loaded into it.
    void SetUp() override { installKit(engine); }
    QQmlEngine engine;
};

// Whether the ten digits of a face are equally wide.
bool tabular(const QFont& font) {
    // Digit 0 is the measure and the other nine are compared with it exactly. One different
    // advance is enough to make a running clock shift sideways.
    const QFontMetricsF metrics(font);
    const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char digit = '1'; digit <= '9'; ++digit)
        if (metrics.horizontalAdvance(QLatin1Char(digit)) != zero) return false;
    return true;
}

// The application's font for one test, put back after it.
struct AppFont {
    // The member initializer of "before" runs ahead of this body, so the old font is saved before
    // the new one replaces it. Reading the font inside the body after setFont would save the wrong
    // one.
    explicit AppFont(const QFont& font) { QGuiApplication::setFont(font); }
    ~AppFont() { QGuiApplication::setFont(before); }
    QFont before = QGuiApplication::font();
};

// Each case sets an application font, loads two texts that use Kit.digitsFamily and measures the
// fonts they end up with. A face with proportional digits has to be replaced, while one that is
// tabular already has to be kept.
TEST_F(KitViewsTest, RunningNumbersGetAFaceWhoseDigitsAreEquallyWide) {
    // Cantarell (the GNOME desktop's face) has proportional digits; DejaVu Sans tabular ones.
    ASSERT_TRUE(QFontDatabase::families().contains(QStringLiteral("Cantarell"))) << "install fonts-cantarell";
    QFont cantarell(QStringLiteral("Cantarell"));
    // If the installed Cantarell had equal digits, the second case would pass without testing a
    // replacement, so the test stops here.
    ASSERT_FALSE(tabular(cantarell));
    const struct {
        const char* name;
        QFont font;
        const char* keeps;  // the family kept as it is, or none
    } cases[] = {
        {"the default font", QGuiApplication::font(), nullptr},
        {"proportional digits", cantarell, nullptr},
        {"tabular digits", QFont(QStringLiteral("DejaVu Sans")), "DejaVu Sans"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The font is set before the engine exists, and each case has an engine of its own, so
        // nothing worked out under an earlier case's font is carried over. Locals are destroyed in
        // reverse order: the objects go first, then the component and the engine, and the font is
        // put back last.
        const AppFont app(c.font);
        QQmlEngine own;
        installKit(own);
        QQmlComponent component(&own);
        // Two sizes and two weights, because digit widths can differ between the weights of one
        // family.
        component.setData(R"(
            import Zelmor.Kit
            import QtQuick
            Item {
                Text { text: "01:29"; font.family: Kit.digitsFamily; font.pixelSize: 34; font.weight: Font.DemiBold }
                Text { text: "42%"; font.family: Kit.digitsFamily; font.pixelSize: 12 }
            })",
                          QUrl(QStringLiteral("qrc:/test/Digits.qml")));
        // create() hands its result to the caller, hence the unique_ptr. It returns null when the
        // QML does not load, and errorString() then says why.
        std::unique_ptr<QObject> root(component.create());
        ASSERT_TRUE(root) << component.errorString().toStdString();
        for (QQuickItem* text : qobject_cast<QQuickItem*>(root.get())->childItems()) {
            // Read back from the item, so the measured font includes the weight and size set in
            // the QML and not just the family.
            const QFont font = text->property("font").value<QFont>();
            EXPECT_TRUE(tabular(font)) << font.family().toStdString() << " " << font.weight();
            // The first two cases name no family: which face replaces theirs is left open, as long
            // as its digits are equal.
            if (c.keeps) {
                EXPECT_EQ(font.family(), QString::fromLatin1(c.keeps));
            }
        }
    }
}

TEST_F(KitViewsTest, AnIconsOpaquePixelsAllCarryItsTint) {
    REQUIRE_TEST_DISPLAY();
    // The window is transparent, so a pixel's alpha in the grab comes from the icons alone. The
    // row has no spacing, which puts its icons at x = 0, 40 and 80, and the fourth icon lies below
    // at y = 40.
    auto window = showWindow(engine, R"(
        import QtQuick
        import Zelmor.Kit
        Window {
            width: 120; height: 60; color: "transparent"
            Row {
                Icon { name: "settings-3"; size: 40; color: "#ff9a4d" }
                Icon { name: "mic-ai"; size: 40; color: "#5b8cff" }
                Icon { name: "no-such-icon"; size: 40; color: "red" }
            }
            Icon { y: 40; name: "stop"; size: 20; color: Qt.rgba(1, 1, 1, 0.85) }
        })");
    ASSERT_TRUE(window);
    // The item coordinates from the QML are used below as pixel coordinates, so the grab must have
    // one pixel for each unit.
    const QImage image = grab(*window);
    const struct {
        QRect area;
        QColor tint;
    } icons[] = {{{0, 0, 40, 40}, QColor(0xff, 0x9a, 0x4d)}, {{40, 0, 40, 40}, QColor(0x5b, 0x8c, 0xff)}};
    for (const auto& icon : icons) {
        int opaque = 0;
        for (int y = icon.area.top(); y <= icon.area.bottom(); ++y)
            for (int x = icon.area.left(); x <= icon.area.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Smoothed edges are partly transparent, and their colour is less exact after
                // rounding. Only pixels that are nearly opaque are held to the tint.
                if (c.alpha() < 250) continue;
                ++opaque;
                EXPECT_NEAR(c.red(), icon.tint.red(), 2) << x << "," << y;
                EXPECT_NEAR(c.green(), icon.tint.green(), 2) << x << "," << y;
                EXPECT_NEAR(c.blue(), icon.tint.blue(), 2) << x << "," << y;
            }
        // Without this an icon that drew nothing would pass, since the loop would have checked no
        // pixel. The bound is low, 80 of 1600 pixels, as icons are mostly empty area.
        EXPECT_GT(opaque, 80);
    }
    // The tint's own alpha stays: the white at 0.85 is nowhere stronger.
    int strongest = 0;
    for (int y = 40; y < 60; ++y)
        for (int x = 0; x < 20; ++x) strongest = std::max(strongest, image.pixelColor(x, y).alpha());
    // 0.85 * 255 is 216.75, so a fully covered pixel has alpha 217. A tint drawn as opaque would
    // give 255, and an alpha applied twice about 184.
    EXPECT_NEAR(strongest, 217, 3);
    // A missing icon draws nothing.
    for (int y = 0; y < 40; ++y)
        for (int x = 80; x < 120; ++x) ASSERT_EQ(image.pixelColor(x, y).alpha(), 0) << x << "," << y;
}

TEST_F(KitViewsTest, ADashedChipLeavesGapsInItsBorder) {
    REQUIRE_TEST_DISPLAY();
    auto window = showWindow(engine, R"(
        import QtQuick
        import Zelmor.Kit
        Window {
            width: 300; height: 80; color: "black"
            property bool darkAppearance: true
            Column {
                Chip { objectName: "dashed"; name: "Собеседник 2"; color: "#ff5fb8"; dashed: true }
                Item { width: 1; height: 12 }
                Chip { objectName: "plain"; name: "Анна"; color: "#ff9a4d" }
            }
        })");
    ASSERT_TRUE(window);
    const QImage image = grab(*window);
    auto* dashed = window->findChild<QQuickItem*>(QStringLiteral("dashed"));
    ASSERT_TRUE(dashed);
    // The sample row and margins below depend on this height: the round ends of a chip 28 high are
    // 14 wide, so starting 16 in from each side stays on the straight part.
    EXPECT_EQ(dashed->height(), 28);
    // Along the top border (its middle, away from the round ends) light and dark alternate: 4 on, 3 off.
    const int y = 0, from = 16, to = int(dashed->width()) - 16;
    int lit = 0, dark = 0, changes = 0;
    bool last = false;
    for (int x = from; x < to; ++x) {
        // The window behind is black, so brightness alone tells a dash from a gap. The threshold
        // of 40 sorts the half-covered pixels at a dash's ends to one side or the other.
        const bool on = qGray(image.pixel(x, y)) > 40;
        (on ? lit : dark)++;
        // The first pixel has no neighbour to differ from, so it is not counted as a change.
        if (x > from && on != last) ++changes;
        last = on;
    }
    EXPECT_GT(lit, 0);
    EXPECT_GT(dark, 0);
    // Each period of 7 pixels has two changes, and two are forgiven for periods cut off at the
    // ends. A stretch of 100 pixels holds 14 whole periods and must show at least 26 changes. A
    // solid border shows none.
    EXPECT_GE(changes, (to - from) / 7 * 2 - 2);
    // Dashes cover 4 of every 7 pixels, about 0.57. The tolerance accepts 0.45 to 0.69, for
    // smoothed ends and a partial period.
    EXPECT_NEAR(double(lit) / (lit + dark), 4.0 / 7, 0.12);
    // The chip that is neither active nor dashed has no visible border: its top row is even.
    auto* plain = window->findChild<QQuickItem*>(QStringLiteral("plain"));
    ASSERT_TRUE(plain);
    // Taken from the scene and not worked out from the column, so the row stays right if the chip
    // above or the gap changes.
    const int plainTop = int(plain->mapToScene({0, 0}).y());
    int uneven = 0;
    for (int x = from; x < int(plain->width()) - 16; ++x)
        uneven += qGray(image.pixel(x, plainTop)) != qGray(image.pixel(from, plainTop));
    // Every pixel is compared with the first one, so a single stray dash or gap is enough to fail.
    EXPECT_EQ(uneven, 0);
}

// QtQuick has a type named Palette too, and in a file the import listed first wins: the kit's own
// views import the kit first, so they draw the shared colours whatever the order of the file that
// places them.
TEST_F(KitViewsTest, TheKitsViewsDrawTheSharedColoursWhateverTheImportOrderAroundThem) {
    auto window = showWindow(engine, R"(
        import QtQuick
        import Zelmor.Kit
        Window {
            width: 300; height: 80
            SearchField { objectName: "search"; width: 300 }
            PlainField { objectName: "field"; y: 40; width: 300; height: 30; placeholder: "Имя" }
        })");
    ASSERT_TRUE(window);
    QColor icon, searchPlaceholder;
    // Held in a std::function so that the lambda can call itself. It walks the whole item tree,
    // and where several items match, the last one visited decides.
    std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
        // A type defined in QML gets a generated class name, its own name followed by a suffix, so
        // only the beginning is compared.
        if (QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String("Icon")))
            icon = item->property("color").value<QColor>();
        if (item->property("placeholderColor").isValid()) searchPlaceholder = item->property("placeholderColor").value<QColor>();
        for (QQuickItem* child : item->childItems()) visit(child);
    };
    auto* search = window->findChild<QQuickItem*>(QStringLiteral("search"));
    auto* field = window->findChild<QQuickItem*>(QStringLiteral("field"));
    ASSERT_TRUE(search && field);
    visit(search);
    // If no icon was found, the colour is still the invalid default and the comparison fails. The
    // expected values are built with fromRgbF because QColor compares its stored 16-bit parts
    // exactly.
    EXPECT_EQ(icon, QColor::fromRgbF(1, 1, 1, 0.55f));
    EXPECT_EQ(searchPlaceholder, QColor::fromRgbF(1, 1, 1, 0.4f));
    EXPECT_EQ(field->property("placeholderColor").value<QColor>(), QColor::fromRgbF(1, 1, 1, 0.4f));
}

TEST_F(KitViewsTest, ADisabledGlassPillIsDrawnFaded) {
    auto window = showWindow(engine, R"(
        import QtQuick
        import Zelmor.Kit
        Window {
            width: 300; height: 60
            Row {
                GlassPill { objectName: "off"; text: "Нет"; enabled: false }
                GlassPill { objectName: "on"; text: "Да"; kind: "primary" }
                PillButton { objectName: "pill"; text: "Ок"; enabled: false }
            }
        })");
    ASSERT_TRUE(window);
    auto* off = window->findChild<QQuickItem*>(QStringLiteral("off"));
    auto* on = window->findChild<QQuickItem*>(QStringLiteral("on"));
    auto* pill = window->findChild<QQuickItem*>(QStringLiteral("pill"));
    ASSERT_TRUE(off && on && pill);
    // Reads the item's opacity, which fades background and text together, so no pixels need to be
    // looked at.
    EXPECT_DOUBLE_EQ(off->opacity(), 0.45);
    EXPECT_DOUBLE_EQ(on->opacity(), 1);
    EXPECT_DOUBLE_EQ(pill->opacity(), 1);  // no disabled look of its own
    EXPECT_EQ(on->height(), 34);
}

// The same numbers as the first case of FlowPlacementTest, this time through the QML item: three
// children of 50 by 20 in a width of 120.
TEST_F(KitViewsTest, AFlowLayoutWrapsItsChildren) {
    auto window = showWindow(engine, R"(
        import QtQuick
        import Zelmor.Kit
        Window {
            width: 300; height: 100
            FlowLayout {
                objectName: "flow"
                width: 120; spacing: 6
                Repeater { model: 3; Rectangle { implicitWidth: 50; implicitHeight: 20 } }
            }
        })");
    ASSERT_TRUE(window);
    auto* flow = window->findChild<QQuickItem*>(QStringLiteral("flow"));
    ASSERT_TRUE(flow);
    // The layout may not be finished when the window appears, so the positions are read once the
    // height has reached its final 20 + 6 + 20 = 46.
    ASSERT_TRUE(waitUntil([&] { return flow->implicitHeight() == 46; }, 10000));
    QList<QPointF> positions;
    // A Repeater is itself a child item of the layout, so the rectangles are picked out by their
    // width.
    for (QQuickItem* child : flow->childItems())
        if (child->width() == 50) positions << child->position();
    EXPECT_EQ(positions, (QList<QPointF>{{0, 0}, {56, 0}, {0, 26}}));
    EXPECT_EQ(flow->implicitWidth(), 106);
}

}  // namespace

// An engine set up for the kit fetches no remote URL, whatever asks for it (an image, an image in
// rich text); the program's own files still load.
TEST_F(KitViewsTest, AnEngineFetchesNothingButLocalFiles) {
    // A local server that counts connections: it shows whether a request went out, which an
    // image's error status alone could not.
    RequestListener listener;
    const QString local = QDir::tempPath() + QStringLiteral("/zelmor-kit-local.png");
    QImage dot(4, 4, QImage::Format_ARGB32);
    dot.fill(Qt::red);
    ASSERT_TRUE(dot.save(local));
    QQmlComponent component(&engine);
    // The arg() call with several arguments replaces all places in one pass, so a percent sign
    // inside a URL is not taken for another place.
    component.setData(QStringLiteral(R"(
        import QtQuick
        Item {
            Image { objectName: "remote"; source: "%1" }
            Image { objectName: "local"; source: "%2" }
            Text { textFormat: Text.RichText; text: "<img src=\"%3\">" }
        })")
                          .arg(listener.url("image.png"), QUrl::fromLocalFile(local).toString(), listener.url("rich.png"))
                          .toUtf8(),
                      QUrl(QStringLiteral("qrc:/test/Network.qml")));
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    QObject* remote = root->findChild<QObject*>(QStringLiteral("remote"));
    QObject* loaded = root->findChild<QObject*>(QStringLiteral("local"));
    // The values of Image's status in Qt Quick, where 2 is loading. They are read as plain numbers
    // through the property system.
    enum { ready = 1, error = 3 };
    // Ends on either outcome, so a request that does go out is reported at once and not after the
    // full wait.
    EXPECT_TRUE(waitUntil([&] { return remote->property("status").toInt() == error || listener.connections() > 0; }));
    // The local image has to load: an engine that refused everything would otherwise pass.
    EXPECT_TRUE(waitUntil([&] { return loaded->property("status").toInt() == ready; }));
    // The image in the rich text has no status to wait for, so the count is read only after the
    // listener has settled.
    ASSERT_TRUE(listener.settle());
    EXPECT_EQ(listener.connections(), 0) << listener.received().toStdString();
    EXPECT_EQ(remote->property("status").toInt(), error);
    QFile::remove(local);
}


// Fonts and windows need a QGuiApplication, which gtest's stock main does not create, so the
// program brings its own entry point.
int main(int argc, char** argv) { return runWindowTests(argc, argv); }
