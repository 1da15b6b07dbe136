// The texts Qt draws itself, on the test desktop: the export's save dialog and the editing menu
// of its name field, opened with the pointer as the user opens them.
#include "CallRecord.h"
#include "ExportFormat.h"
#include "QtTranslation.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace zelmor;
using namespace zelmor::test;

namespace {

bool xdotool(const QStringList& args) { return runProcess(QStringLiteral("xdotool"), args).exitCode == 0; }

// Russian words and nothing Latin, the accelerator's "&" and shortcuts aside.
bool russian(QString text) {
    text.remove(QLatin1Char('&'));
    text = text.section(QLatin1Char('\t'), 0, 0);
    return text.contains(QRegularExpression(QStringLiteral(u"[а-яА-ЯёЁ]"))) &&
           !text.contains(QRegularExpression(QStringLiteral("[A-Za-z]")));
}

TEST(QtTexts, TheSaveDialogAndItsFieldMenuAreRussian) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs the test desktop";
    EXPECT_TRUE(loadQtTranslation(*qApp));
    QTemporaryDir dir;
    CallRecord call;
    call.url = dir.path();
    call.title = QStringLiteral(u"Планёрка");
    QFileDialog* dialog = ExportFormat(ExportFormat::txt).exportCall(call, {});
    ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }, 20000));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral(u"Сохранить как"));
    QStringList buttons;
    for (QPushButton* b : dialog->findChild<QDialogButtonBox*>()->findChildren<QPushButton*>()) buttons << b->text();
    EXPECT_EQ(buttons.size(), 2);
    for (const QString& b : buttons) EXPECT_TRUE(russian(b)) << b.toStdString();
    for (QLabel* label : dialog->findChildren<QLabel*>())
        if (label->isVisible() && !label->text().isEmpty() && label->buddy()) {
            EXPECT_TRUE(russian(label->text())) << label->text().toStdString();
        }

    // The name field's own menu, from a right click on it.
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(field);
    ASSERT_TRUE(waitUntil([&] { return field->isVisible() && field->window()->isActiveWindow(); }, 20000));
    const QPoint at = field->mapToGlobal(field->rect().center());
    ASSERT_TRUE(xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())}));
    ASSERT_TRUE(xdotool({"click", "3"}));
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }, 20000));
    int items = 0;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        ++items;
        EXPECT_TRUE(russian(a->text())) << a->text().toStdString();
    }
    EXPECT_GE(items, 5);
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(waitUntil([] { return QApplication::activePopupWidget() == nullptr; }, 20000));
    // The key goes where the display's focus is: the dialog, once it holds the keyboard again.
    ASSERT_TRUE(waitUntil([&] { return dialog->isActiveWindow() && field->hasFocus(); }, 20000));
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    EXPECT_TRUE(waitUntil([&] { return !dialog->isVisible(); }, 20000));
}

}  // namespace
