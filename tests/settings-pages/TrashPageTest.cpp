/*
 * Runs the trash page over real call folders and checks its rows, its restore and erase actions
 * and its two dialogs. The fixture points ZELMOR_HOME into a temporary folder, so CallTrash moves
 * and deletes real files there. The page's callbacks do the file work and then hand the page a new
 * list, so a test can compare the rows with what is left on disk. Calls reach the trash through
 * deleted(), which also refreshes the page, even while a dialog is open.
 */
#include "PageTestSupport.h"
#include "CallTrash.h"
#include "TestSupport.h"
#include "TextHelpers.h"
#include "TrashedCall.h"
#include "TrashPage.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace zelmor;
using namespace zelmor::test;

namespace {

// Real call folders in a private recordings root, trashed for real; the page's two operations
// do what the application model does with them: the file work, then a fresh list.
class TrashPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        page.restoreCall = [this](const TrashedCall& call) {
            ++restores;
            CallTrash::restore(call.call.url);
            page.setTrash(CallTrash::list());
        };
        // The size is noted before the file work, so one erase of three calls ({3}) can be told
        // from three erases of one call each ({1, 1, 1}).
        page.eraseCalls = [this](const std::vector<TrashedCall>& calls) {
            erased.push_back(calls.size());
            for (const TrashedCall& call : calls) CallTrash::erase(call.call.url);
            page.setTrash(CallTrash::list());
        };
    }

    QString root() const { return dir.filePath("calls"); }
    // A call of the given title deleted into the trash.
    void deleted(const QString& name, const QString& title) {
        // The folder name is also the id that rows() reports and that restore() and askErase()
        // take.
        const QString folder = root() + "/" + name;
        QDir().mkpath(folder);
        // The title goes into the JSON unescaped, so it must hold no quotes or backslashes. 1830
        // seconds are 30.5 minutes, which the row shows as 31.
        writeFile(folder + "/meta.json", R"({"duration_sec" : 1830, "title" : ")" + title.toUtf8() + "\"}");
        writeFile(folder + "/me.m4a", QByteArray(5000, 'a'));
        CallTrash::move(folder);
        page.setTrash(CallTrash::list());
    }

    // The order of these members matters: the guard needs the folder's path when it is built, and
    // it is destroyed before the folder is.
    QTemporaryDir dir;
    EnvGuard home{"ZELMOR_HOME", QFile::encodeName(dir.filePath("calls"))};
    TrashPage page;
    int restores = 0;
    std::vector<size_t> erased;  // the size of each list handed to the erase
};

}  // namespace

TEST_F(TrashPageTest, AnEmptyTrashSaysSoAndKeepsItsFooter) {
    // deleted() has not run, so the fixture has made no calls folder yet, and the list still has
    // to come back empty.
    page.setTrash(CallTrash::list());
    EXPECT_TRUE(page.empty());
    EXPECT_TRUE(page.rows().isEmpty());
    EXPECT_EQ(page.footer(), QStringLiteral(u"Через 30 дней звонки удаляются сами. Образцы голосов остаются."));
    EXPECT_EQ(page.texts().value("empty").toString(), QStringLiteral(u"Корзина пуста"));
    page.askEmpty();  // no button, and no dialog either
    EXPECT_FALSE(page.emptying());
}

TEST_F(TrashPageTest, RowsShowTheCallAndTheDaysLeftAtTheEdgesOfTheRetention) {
    deleted("2026-03-01_10-00-00", "Планёрка");
    const std::vector<TrashedCall> listed = CallTrash::list();
    ASSERT_EQ(listed.size(), 1u);
    const TrashedCall& call = listed[0];
    const QString start = dayText(call.call.date) + ", " + shortTimeText(call.call.date.time()) +
                          QStringLiteral(u" · 31 мин · ") + fileSizeText(call.call.bytes) + QStringLiteral(u" · осталось дней: ");
    const qint64 hour = 3600;
    // Days left are 30 minus the whole days gone by, never below 0: one second short of 24 hours
    // still gives 30, exactly 24 hours give 29, and 40 days give 0. A clock behind the deletion
    // rounds toward zero: -36 hours is -1.5 days, taken as -1, so 31.
    const struct {
        qint64 seconds;
        int days;
    } cases[] = {
        {0, 30}, {23 * hour, 30}, {24 * hour - 1, 30}, {24 * hour, 29}, {29 * 24 * hour + 23 * hour, 1},
        {30 * 24 * hour - 1, 1}, {30 * 24 * hour, 0}, {40 * 24 * hour, 0}, {-12 * hour, 30}, {-36 * hour, 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        // setTrash is not called again between the cases, so the days have to come from the clock
        // set here and not from a number stored with the list.
        page.setClock([&] { return call.deletedAt.addSecs(c.seconds); });
        const QVariantList rows = page.rows();
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(field(rows, "id"), QStringList{"2026-03-01_10-00-00"});
        EXPECT_EQ(field(rows, "title"), QStringList{QStringLiteral(u"Планёрка")});
        EXPECT_EQ(field(rows, "detail"), QStringList{start + QString::number(c.days)});
    }

    // A call that takes no space reads "0 КБ".
    TrashedCall nothing = call;
    nothing.call.bytes = 0;
    page.setTrash({nothing});
    EXPECT_TRUE(field(page.rows(), "detail")[0].contains(QStringLiteral(u" · 0 КБ · осталось дней: ")));
}

TEST_F(TrashPageTest, RestoreAtOnceEraseAfterItsConfirmation) {
    deleted("2026-03-01_10-00-00", "Первый");
    deleted("2026-03-02_10-00-00", "Второй");
    deleted("2026-03-03_10-00-00", "Третий");
    // Trashed oldest first, listed newest first.
    ASSERT_EQ(field(page.rows(), "id"), (QStringList{"2026-03-03_10-00-00", "2026-03-02_10-00-00", "2026-03-01_10-00-00"}));

    page.restore("2026-03-02_10-00-00");
    EXPECT_EQ(restores, 1);
    EXPECT_TRUE(QFileInfo::exists(root() + "/2026-03-02_10-00-00/me.m4a"));
    EXPECT_FALSE(QFileInfo::exists(root() + "/2026-03-02_10-00-00/deleted.json"));
    EXPECT_EQ(field(page.rows(), "id"), (QStringList{"2026-03-03_10-00-00", "2026-03-01_10-00-00"}));

    // Cancelled: nothing pending, nothing erased.
    page.askErase("2026-03-01_10-00-00");
    EXPECT_TRUE(page.erasing());
    EXPECT_EQ(page.eraseTitle(), QStringLiteral(u"Удалить «Первый» навсегда?"));
    page.closeDialogs();
    EXPECT_FALSE(page.erasing());
    // With the dialog closed there is no call left to act on, so a confirmation that still arrives
    // must not reach eraseCalls.
    page.confirmErase();
    EXPECT_TRUE(erased.empty());
    EXPECT_EQ(page.rows().size(), 2);

    // Confirmed: only that call, even after the list changed under the dialog.
    page.askErase("2026-03-01_10-00-00");
    // This hands the page a new list while the question is open; the confirmation must still find
    // the call that was asked about.
    deleted("2026-03-04_10-00-00", "Четвёртый");
    page.confirmErase();
    EXPECT_EQ(erased, std::vector<size_t>{1});
    EXPECT_FALSE(page.erasing());
    EXPECT_FALSE(QFileInfo::exists(root() + "/.Trash/2026-03-01_10-00-00"));
    EXPECT_EQ(field(page.rows(), "id"), (QStringList{"2026-03-04_10-00-00", "2026-03-03_10-00-00"}));
}

TEST_F(TrashPageTest, EmptyingErasesTheListCurrentWhenConfirmed) {
    deleted("2026-03-01_10-00-00", "Первый");
    deleted("2026-03-02_10-00-00", "Второй");
    page.askEmpty();
    EXPECT_TRUE(page.emptying());
    EXPECT_EQ(page.emptyButton(), QStringLiteral(u"Удалить навсегда: 2"));
    // A call deleted while the dialog is open is in the count and in the erase.
    QSignalSpy rowsChanged(&page, &TrashPage::rowsChanged);
    deleted("2026-03-03_10-00-00", "Третий");
    EXPECT_EQ(rowsChanged.count(), 1);
    EXPECT_EQ(page.emptyButton(), QStringLiteral(u"Удалить навсегда: 3"));
    page.confirmEmpty();
    EXPECT_FALSE(page.emptying());
    EXPECT_EQ(erased, std::vector<size_t>{3});
    EXPECT_TRUE(page.empty());
    // Hidden entries are included, so a leftover dot-file would fail the check too.
    EXPECT_TRUE(QDir(root() + "/.Trash").entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());

    // Cancelled, it erases nothing.
    deleted("2026-03-04_10-00-00", "Четвёртый");
    page.askEmpty();
    page.closeDialogs();
    page.confirmEmpty();
    // Still the single entry from the first half: the cancelled round added no second one.
    EXPECT_EQ(erased, std::vector<size_t>{3});
    EXPECT_EQ(page.rows().size(), 1);
}
