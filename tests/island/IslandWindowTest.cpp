// The island as its user meets it, on the test display against the real application model (on
// stand-in services): the parts of the window that take the pointer, clicks beside it and
// elsewhere, typing a name, and its pixels.
#include "IslandTestSupport.h"
#include "IslandTexts.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QFontMetricsF>

using namespace zelmor;
using namespace zelmor::test;

namespace {

TEST_F(IslandTest, TheInputShapeIsTheSensitiveRectangleAndEmptyWhileInvisible) {
    showIsland();
    ASSERT_TRUE(island->window().overlay());
    // Closed and idle: the 132 by 32 tab, with the gap of 4 above it, in a window just large
    // enough for the closed island, at the top centre of the screen.
    const QRect screen = screenArea();
    EXPECT_EQ(island->window().geometry(), QRect(screen.x() + (screen.width() - 356) / 2, screen.y(), 356, 84));
    EXPECT_EQ(input(), (QVector<QRect>{QRect(112, 0, 132, 36)}));
    model->prompts().show(IslandPanel::record());
    awaitPanel();
    const QVector<QRect> open = input();
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(open[0], sensitiveRect(island->layout().shapeSize(), 0, 760));
    EXPECT_EQ(open[0].x(), 80);
    EXPECT_NEAR(open[0].height(), island->view().contentHeight(), 1);
    // Closed with the idle island switched off: nothing takes the pointer, and at once.
    model->prompts().show(IslandPanel::none());
    model->settings().setShowIdleIsland(false);
    EXPECT_EQ(input(), QVector<QRect>());
    // A prompt still opens it.
    model->prompts().prompt(IslandPanel::call(app(QStringLiteral("zoom"), QStringLiteral("Zoom"))), 45);
    awaitPanel();
    // It hangs from the top centre of the screen and never took the keyboard.
    EXPECT_EQ(island->window().geometry(), QRect(screen.x() + (screen.width() - 760) / 2, screen.y(), 760, 720));
    EXPECT_FALSE(island->window().overlay()->hasFocus());
}

TEST_F(IslandTest, AClickBesideTheCardReachesTheWindowBelowAndClosesNothing) {
    WindowBelow below;
    below.show();
    ASSERT_TRUE(waitUntil([&] { return below.isExposed(); }));
    showIsland();
    model->prompts().show(IslandPanel::record());
    awaitPanel();
    const QRect card = input()[0];
    const QPoint beside = global(QPoint(card.left() - 20, 40));
    ASSERT_TRUE(clickAt(beside));
    EXPECT_TRUE(waitUntil([&] { return below.presses.contains(beside); }));
    // A press in one of our own windows closes nothing.
    EXPECT_EQ(model->prompts().panel(), IslandPanel::record());
    // On the card the press stays with the island.
    below.presses.clear();
    ASSERT_TRUE(clickAt(global(QPoint(card.center().x(), card.bottom() - 8))));
    ASSERT_TRUE(clickAt(beside));
    ASSERT_TRUE(waitUntil([&] { return below.presses.contains(beside); }));
    EXPECT_EQ(below.presses, QList<QPoint>{beside});
}

TEST_F(IslandTest, AnOutsideClickClosesTheRecordAndHistoryPanelsButNeverAPrompt) {
    showIsland();
    const QPoint desktop = desktopPoint();
    for (const IslandPanel& panel : {IslandPanel::record(), IslandPanel::history()}) {
        model->prompts().show(panel);
        ASSERT_TRUE(clickAt(desktop));
        EXPECT_TRUE(waitUntil([&] { return model->prompts().panel() == IslandPanel::none(); })) << panel.describe().toStdString();
    }
    const IslandPanel prompt = IslandPanel::call(app(QStringLiteral("zoom"), QStringLiteral("Zoom")));
    model->prompts().prompt(prompt, 45);
    ASSERT_TRUE(clickAt(desktop));
    // The clicks are taken in order: once a later click has closed the record panel, the one
    // before it has been taken too.
    EXPECT_EQ(model->prompts().panel(), prompt);
    model->prompts().show(IslandPanel::record());
    ASSERT_TRUE(clickAt(desktop));
    EXPECT_TRUE(waitUntil([&] { return model->prompts().panel() == IslandPanel::none(); }));
}

TEST_F(IslandTest, TypingANewVoicesNameAndReturnNamesItAndTheFirstKeyKeepsThePrompt) {
    record();
    showIsland();
    NewVoice voice;
    voice.id = QStringLiteral(u"Собеседник 1");
    voice.at = 12;
    model->prompts().addNewVoice(voice);
    ASSERT_EQ(model->prompts().panel(), IslandPanel::newVoice(voice));
    ASSERT_TRUE(model->prompts().promptDeadline().has_value());
    awaitPanel();
    QQuickItem* field = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (field = item("name")) && field->isVisible() && field->width() > 0; }));
    ASSERT_TRUE(clickItem(field));
    ASSERT_TRUE(waitUntil([&] { return island->window().overlay()->hasFocus() && field->hasActiveFocus(); }));
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("G")}));
    EXPECT_TRUE(waitUntil([&] { return !model->prompts().promptDeadline().has_value(); }));
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("ena")}));
    ASSERT_TRUE(waitUntil([&] { return field->property("text").toString() == QLatin1String("Gena"); }));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    EXPECT_TRUE(waitUntil([&] { return model->recording().heard() == QStringList{QStringLiteral("Gena")}; }));
    // Named, the prompt closes and the keyboard goes back.
    EXPECT_TRUE(waitUntil([&] { return model->prompts().panel() == IslandPanel::none(); }));
    EXPECT_TRUE(waitUntil([&] { return !island->window().overlay()->hasFocus(); }));
}

// A name pasted past the limit stays whole in the field, the line under it says why, and Return
// names nobody; shortened, it is saved.
TEST_F(IslandTest, APastedNameTooLongIsKeptWholeAndSaysWhy) {
    record();
    showIsland();
    NewVoice voice;
    voice.id = QStringLiteral(u"Собеседник 1");
    voice.at = 12;
    model->prompts().addNewVoice(voice);
    awaitPanel();
    QQuickItem* field = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (field = item("name")) && field->isVisible() && field->width() > 0; }));
    ASSERT_TRUE(clickAt(field->mapToGlobal(QPointF(field->width() / 2, field->height() / 2)).toPoint()));
    ASSERT_TRUE(waitUntil([&] { return island->window().overlay()->hasFocus() && field->hasActiveFocus(); }));
    const QString pasted = QString(150, QChar(u'ж'));
    QGuiApplication::clipboard()->setText(pasted);
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+v")}));
    ASSERT_TRUE(waitUntil([&] { return field->property("text").toString() == pasted; }));
    QQuickItem* problem = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (problem = item("nameProblem")) && problem->isVisible(); }));
    EXPECT_EQ(problem->property("text").toString(), QStringLiteral(u"Имя может быть не длиннее 100 знаков."));
    // Return is taken (the key after it reaches the field) and names nobody.
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("x")}));
    ASSERT_TRUE(waitUntil([&] { return field->property("text").toString() == pasted + "x"; }));
    EXPECT_EQ(model->prompts().panel(), IslandPanel::newVoice(voice));
    EXPECT_TRUE(model->recording().heard().contains(voice.id));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")}));
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("Gena")}));
    ASSERT_TRUE(waitUntil([&] { return field->property("text").toString() == QLatin1String("Gena"); }));
    EXPECT_FALSE(problem->isVisible());
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    EXPECT_TRUE(waitUntil([&] { return model->recording().heard() == QStringList{QStringLiteral("Gena")}; }));
}

TEST_F(IslandTest, TheIdleRecordTabShowsTheMeetingsBlockThatFollowsTheModel) {
    showIsland();
    model->prompts().show(IslandPanel::record());
    awaitPanel();
    QQuickItem* loader = nullptr;
    QObject* block = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        loader = item("meetings");
        QQuickItem* shown = loader ? loader->property("item").value<QQuickItem*>() : nullptr;
        block = shown ? shown->property("block").value<QObject*>() : nullptr;
        return block && shown->height() > 0;
    }));
    // Without calendar access the block offers to connect one, beside the start button.
    EXPECT_EQ(block->property("state").toString(), QStringLiteral("connect"));
    EXPECT_TRUE(findItem(island->window().contentItem(), QStringLiteral("connectCalendar")));
    EXPECT_TRUE(block->property("canRecord").toBool());
    model->setArmed(meeting(QStringLiteral("Планёрка")));
    EXPECT_EQ(block->property("armed").value<Meeting>().title, QStringLiteral("Планёрка"));
    // While recording the record tab holds the running recording, and the block stays in step.
    record();
    EXPECT_FALSE(block->property("canRecord").toBool());
    model->prompts().show(IslandPanel::record());
    EXPECT_TRUE(waitUntil([&] { return item("stop") && !item("meetings"); }));
}

// Every text item under `root` that shows `text`.
QQuickItem* textItem(QQuickItem* root, const QString& text) {
    if (root->property("text").toString() == text && root->isVisible()) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = textItem(child, text)) return found;
    return nullptr;
}

TEST_F(IslandTest, LongHintsAndHeadlinesWrapInsideTheCard) {
    record();
    showIsland();
    // Both warnings at once: no microphone buffer for over 3 s, another program playing for
    // over 8 s while no system audio came.
    const double start = clock;
    recorder->fedAt = start;
    detector->processes = {audio::AudioProcess{{QStringLiteral("player")}, false, true, false}};
    // The ticks come every 0.2 s, as the timer gives them.
    for (int i = 1; i <= 50; ++i) {
        clock = start + 0.2 * i;
        model->recording().tick();
    }
    ASSERT_TRUE(model->recording().micStalled() && model->recording().noSystemAudio());
    model->prompts().show(IslandPanel::record());
    awaitPanel();
    const auto wraps = [&](const QString& text, int lines, bool cut = false) {
        QQuickItem* shown = nullptr;
        EXPECT_TRUE(waitUntil([&] { return (shown = textItem(island->window().contentItem(), text)) && shown->width() > 0; }))
            << text.toStdString();
        if (!shown) return;
        // The card is 600 wide with 24 on either side: the text has 552 and keeps within them.
        EXPECT_EQ(shown->width(), 552) << text.toStdString();
        EXPECT_LE(shown->property("contentWidth").toDouble(), 552) << text.toStdString();
        EXPECT_EQ(shown->property("lineCount").toInt(), lines) << text.toStdString();
        EXPECT_EQ(shown->property("truncated").toBool(), cut) << text.toStdString();
    };
    wraps(island::noSystemAudioHint(), 2);
    wraps(island::micStalledHint(), 2);
    // The whole card holds them: its measured height reaches below the last hint.
    EXPECT_TRUE(waitUntil([&] { return island->view().contentHeight() > 200; }));

    const QString title = QStringLiteral(u"Еженедельная синхронизация команды разработки, дизайна и поддержки по "
                                         u"итогам квартала");
    // A headline takes two lines at most, and is cut at the end of the second.
    model->prompts().prompt(IslandPanel::meeting(meeting(title)), 180);
    awaitPanel();
    wraps(title, 2, true);
    const QString shorter = QStringLiteral(u"Синхронизация команды разработки и дизайна по итогам");
    model->prompts().prompt(IslandPanel::meeting(meeting(shorter)), 180);
    awaitPanel();
    wraps(shorter, 2);
}

// A disk that refuses the recording's writes: the closed island says so in place of whoever
// speaks, and the panel opens by itself with the whole sentence, wrapped inside the card.
TEST_F(IslandTest, AFailingDiskMarksTheClosedIslandAndOpensThePanelWithItsSentence) {
    record();
    model->prompts().show(IslandPanel::none());
    showIsland();
    recorder->fedAt = clock;
    const QString problem =
        QStringLiteral(u"Звонок не записывается на диск «Данные» (свободно 0 КБ): на диске не осталось "
                       u"места. Разговор идёт дальше: запись продолжится сама, как только диск её примет.");
    recorder->problem = problem;
    // Four seconds of ticks in which nothing reaches the microphone's track.
    for (int i = 0; i < 20; ++i) {
        clock += 0.2;
        model->recording().tick();
    }
    EXPECT_EQ(island->view().compactText(), QStringLiteral(u"Не записывается"));
    awaitPanel();
    EXPECT_EQ(model->prompts().panel(), IslandPanel::record());
    QQuickItem* shown = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (shown = textItem(island->window().contentItem(), problem)) && shown->width() > 0; }));
    EXPECT_EQ(shown->width(), 552);
    EXPECT_LE(shown->property("contentWidth").toDouble(), 552);
    EXPECT_GE(shown->property("lineCount").toInt(), 2);
    EXPECT_FALSE(shown->property("truncated").toBool());
    // Nothing of a silent microphone or an unheard other side.
    EXPECT_FALSE(textItem(island->window().contentItem(), island::micStalledHint()));
    EXPECT_FALSE(textItem(island->window().contentItem(), island::silentHint()));
}

// A microphone gone from the system is said to be gone in the open panel, not one that is being
// connected again; once it is merely silent, the panel says that again.
TEST_F(IslandTest, TheOpenPanelSaysThatAMicrophoneIsGoneAndNotThatItIsReconnected) {
    record();
    showIsland();
    recorder->fedAt = clock;
    recorder->micGone = true;
    for (int i = 0; i < 20; ++i) {
        clock += 0.2;
        model->recording().tick();
    }
    model->prompts().show(IslandPanel::record());
    awaitPanel();
    QQuickItem* root = island->window().contentItem();
    EXPECT_TRUE(waitUntil([&] { return textItem(root, island::micGoneHint()); }));
    EXPECT_FALSE(textItem(root, island::micStalledHint()));
    recorder->micGone = false;
    clock += 0.2;
    model->recording().tick();
    EXPECT_TRUE(waitUntil([&] { return textItem(root, island::micStalledHint()) && !textItem(root, island::micGoneHint()); }));
}

TEST_F(IslandTest, TheRunningClocksKeepTheirDigitsEquallyWideWhateverTheDesktopsFace) {
    // The GNOME desktop's face, whose digits are proportional: a clock in it shifts at every tick.
    ASSERT_TRUE(QFontDatabase::families().contains(QStringLiteral("Cantarell"))) << "install fonts-cantarell";
    const QFont before = QGuiApplication::font();
    QGuiApplication::setFont(QFont(QStringLiteral("Cantarell")));
    const auto tabular = [](QQuickItem* text) {
        const QFontMetricsF metrics(text->property("font").value<QFont>());
        const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
        for (char digit = '1'; digit <= '9'; ++digit)
            if (metrics.horizontalAdvance(QLatin1Char(digit)) != zero) return false;
        return true;
    };
    record();
    model->prompts().show(IslandPanel::none());
    showIsland();
    QQuickItem* clock = nullptr;
    // The closed island's clock, then the recording panel's.
    EXPECT_TRUE(waitUntil([&] { return (clock = findShown(island->window().contentItem(), "clock")); }));
    if (clock) {
        EXPECT_TRUE(tabular(clock)) << clock->property("font").value<QFont>().family().toStdString();
    }
    model->prompts().show(IslandPanel::record());
    awaitPanel();
    EXPECT_TRUE(waitUntil([&] {
        clock = findShown(island->window().contentItem(), "clock");
        return clock && clock->property("font").value<QFont>().pixelSize() > 20;
    }));
    if (clock) {
        EXPECT_TRUE(tabular(clock)) << clock->property("font").value<QFont>().family().toStdString();
    }
    QGuiApplication::setFont(before);
}

// Colour of a grabbed pixel, its alpha undone.
QColor at(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

TEST_F(IslandTest, TheClosedIslandIsOpaqueBlackInsideItsShapeAndTransparentOutside) {
    showIsland();
    // Grabbed once the spring has brought the tab to its size, not while it is still growing.
    ASSERT_TRUE(waitUntil([&] {
        const IslandView::Drawn& d = island->view().drawn();
        return d.visible && d.rect.size() == QSizeF(132, 32) && d.rect.size() == island->layout().shapeSize();
    }));
    const QImage image = grab(island->window());
    // The 132 by 32 tab at (112, 4) of the 356-wide window, corners of 16.
    for (const QPoint p : {QPoint(116, 20), QPoint(238, 20), QPoint(128, 34), QPoint(178, 6)}) {
        const QColor c = at(image, p.x(), p.y());
        EXPECT_EQ(c.alpha(), 255) << p.x() << "," << p.y();
        EXPECT_EQ(qMax(c.red(), qMax(c.green(), c.blue())), 0) << p.x() << "," << p.y();
    }
    for (const QPoint p : {QPoint(110, 20), QPoint(178, 2), QPoint(178, 37), QPoint(246, 20), QPoint(112, 4),
                           QPoint(243, 4), QPoint(112, 35), QPoint(243, 35), QPoint(114, 6)})
        EXPECT_EQ(at(image, p.x(), p.y()).alpha(), 0) << p.x() << "," << p.y();
}

TEST_F(IslandTest, TheGlowIsAFaintRimWhenSilentAndAWideHaloWhenLoud) {
    record();
    model->prompts().show(IslandPanel::none());
    showIsland();
    GlowWindow& glow = island->glow();
    // Without a compositing manager nothing outside the island can be seen: the glow does not run.
    EXPECT_FALSE(glow.running());
    EXPECT_FALSE(glow.isVisible());
    // Its frames as a compositor would show them, under the recording tab: 260 by 32 at (48, 4)
    // of the island's 356-wide window, which the glow's window overhangs by its reach.
    ASSERT_TRUE(waitUntil([&] { return island->view().drawn().rect.size() == QSizeF(260, 32); }));
    const IslandView::Drawn& d = island->view().drawn();
    glow.follow(island->window().geometry(), d.rect, d.topRadius, d.bottomRadius);
    const int x = GlowPainter::reach + 178, edge = 36;  // the bottom edge's middle
    // The first frame drawn after the level changed that shows what the check looks for: the
    // gradient turns once in 8 s and passes near grey between its blue and its orange, so the
    // halo's colour at one point is waited for, never taken from whichever frame came first.
    const auto frameAt = [&](float level, const std::function<bool(const QImage&)>& shows) {
        recorder->me = level;
        const int before = glow.frames();
        glow.setRunning(true);
        QImage frame;
        EXPECT_TRUE(waitUntil([&] {
            if (glow.frames() <= before + 1) return false;
            frame = glow.frame().convertToFormat(QImage::Format_ARGB32);
            return shows(frame);
        }, 20000));
        glow.setRunning(false);
        return frame;
    };
    const auto saturation = [](const QColor& c) {
        return qMax(c.red(), qMax(c.green(), c.blue())) - qMin(c.red(), qMin(c.green(), c.blue()));
    };
    const QImage silent = frameAt(0, [](const QImage&) { return true; });
    EXPECT_NEAR(at(silent, x, edge).alpha(), 0.18 * 255, 3);  // the rim's outer half
    EXPECT_EQ(at(silent, x, edge + 10).alpha(), 0);          // no halo
    const QImage loud = frameAt(1, [&](const QImage& f) { return saturation(at(f, x, edge + 10)) > 40; });
    EXPECT_GE(at(loud, x, edge).alpha(), 0.5 * 255);  // the rim, and the halo under it
    const QColor halo = at(loud, x, edge + 10);
    EXPECT_GT(halo.alpha(), 40);
    EXPECT_GT(saturation(halo), 40);
    // Far from the island nothing is drawn.
    EXPECT_EQ(at(loud, 2, edge + 40).alpha(), 0);
}

}  // namespace
