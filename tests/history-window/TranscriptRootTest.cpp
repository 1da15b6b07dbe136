/*
 * Checks how the root turns the selected id into a page, a page width and an inspector, and how
 * its row menu starts a rename or a deletion. The tests write to a selection object shared with
 * the root and read the result back at once. The list of calls given to the root decides whether
 * an id counts as a call.
 */
#include "HistoryTestSupport.h"
#include "TranscriptRoot.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace zelmor;
using namespace zelmor::test;

namespace {

// The root keeps working with the selection it is given by address, so the selection is declared
// first and outlives it. The callback captures this object, so it must not be copied or moved.
struct Root {
    CallSelection selection;
    TranscriptRoot root{&selection};
    std::vector<CallRecord> calls{callAt(QDateTime(QDate(2026, 3, 10), QTime(14, 0)), QStringLiteral("a"), "alpha"),
                                  callAt(QDateTime(QDate(2026, 3, 9), QTime(9, 0)), QStringLiteral("b"), "beta")};
    QStringList deleted;
    Root() {
        root.setCalls(calls);
        // Only records the id. The call stays in the root's list, so what a test sees after a
        // deletion comes from the root itself.
        root.deleteCall = [this](const CallRecord& c) { deleted << c.id(); };
    }
    QString a() const { return calls[0].id(); }
    QString b() const { return calls[1].id(); }
};

}  // namespace

TEST(TranscriptRoot, IdGivesPageAndInspector) {
    Root r;
    const struct {
        std::optional<QString> id;
        const char* page;
        int width;
        bool call;
    } cases[] = {
        {std::nullopt, "record", 0, false},
        {QStringLiteral("#record"), "record", 0, false},
        {QStringLiteral("#settings"), "settings", 720, false},
        {QStringLiteral("#models"), "models", 820, false},
        {QStringLiteral("#storage"), "storage", 820, false},
        {QStringLiteral("#trash"), "trash", 820, false},
        {QStringLiteral("#nowhere"), "record", 0, false},
        {QStringLiteral("2001-01-01_00-00-00"), "record", 0, false},  // a folder name not in the list
        {r.a(), "call", 0, true},
    };
    // One root goes through all the cases in turn, so each also checks the change from the page
    // before it. Ids that match neither an entry nor a listed call fall back to the record page.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.value_or("none").toStdString());
        r.selection.setId(c.id);
        EXPECT_EQ(r.root.page(), QString::fromUtf8(c.page));
        EXPECT_EQ(r.root.pageMaxWidth(), c.width);
        EXPECT_EQ(r.root.isCallSelected(), c.call);
        EXPECT_EQ(r.root.inspectorShown(), c.call);
        EXPECT_EQ(r.root.callId(), c.call ? *c.id : QString());
    }

    // A call the search hides is still shown; one that left the list is not.
    r.selection.setId(r.b());
    // Only the first call's search text holds "alpha", so the selected one drops out of the
    // sidebar rows. The page must follow the full list, not the filtered one.
    r.root.sidebar()->setQuery(QStringLiteral("alpha"));
    EXPECT_EQ(r.root.page(), QStringLiteral("call"));
    EXPECT_TRUE(r.root.inspectorShown());
    // Created after the search, so it counts only what the new list causes.
    QSignalSpy page(&r.root, &TranscriptRoot::pageChanged);
    r.root.setCalls({r.calls[0]});
    EXPECT_EQ(page.count(), 1);
    EXPECT_EQ(r.root.page(), QStringLiteral("record"));
    EXPECT_FALSE(r.root.inspectorShown());
}

TEST(TranscriptRoot, InspectorChoiceHoldsAcrossCalls) {
    Root r;
    r.selection.setId(r.a());
    EXPECT_TRUE(r.root.inspectorShown());
    r.root.toggleExtras();
    EXPECT_FALSE(r.root.inspectorShown());
    r.selection.setId(r.b());
    EXPECT_FALSE(r.root.inspectorShown());
    r.selection.setId(QStringLiteral("#models"));
    r.root.setInspectorPresented(true);  // dropped: no call is selected
    // The choice made by toggleExtras() is still in force. Had the request above been kept, the
    // inspector would reappear on the next call selected.
    EXPECT_FALSE(r.root.showExtras());
    r.selection.setId(r.a());
    EXPECT_FALSE(r.root.inspectorShown());
    r.root.setInspectorPresented(true);
    EXPECT_TRUE(r.root.inspectorShown());
}

TEST(TranscriptRoot, RowMenuAndPrimaryAction) {
    Root r;
    // A size of zero must still give a delete item, with "0 КБ" in its text.
    r.calls[1].bytes = 0;
    r.root.setCalls(r.calls);
    // Flattens a menu to its texts, with a dash for each divider, so order and grouping are
    // compared together.
    const auto texts = [&](const QStringList& ids) {
        QStringList out;
        for (const QVariant& item : r.root.menuFor(ids)) {
            const QVariantMap m = item.toMap();
            out << (m.value("kind").toString() == "divider" ? QStringLiteral("—") : m.value("text").toString());
        }
        return out;
    };
    EXPECT_EQ(texts({}), QStringList());
    EXPECT_EQ(texts({"#trash"}), QStringList());
    EXPECT_EQ(texts({r.a()}), (QStringList{"Переименовать", "—", "Удалить · 2,5 МБ"}));
    EXPECT_EQ(texts({r.b()}), (QStringList{"Переименовать", "—", "Удалить · 0 КБ"}));
    // With no record for the id there is nothing to size or delete, so the divider and the delete
    // item are left out.
    EXPECT_EQ(texts({"2001-01-01_00-00-00"}), QStringList{"Переименовать"});

    // An entry of the sidebar has no title to edit, so the action starts no rename and previews
    // stay on; they go off while a call is being renamed.
    r.root.primaryAction(QStringLiteral("#settings"));
    EXPECT_EQ(r.root.renaming(), QString());
    EXPECT_TRUE(r.root.previewsEnabled());
    r.root.primaryAction(r.b());
    EXPECT_EQ(r.root.renaming(), r.b());
    EXPECT_FALSE(r.root.previewsEnabled());
    r.root.setRenaming({});
    r.root.renameFromMenu(r.a());
    EXPECT_EQ(r.root.renaming(), r.a());
}

TEST(TranscriptRoot, DeleteFromMenuMovesASelectedCallAway) {
    Root r;
    r.selection.setId(r.a());
    // The menu acts on the id it is given, which need not be the selected one.
    r.root.deleteFromMenu(r.b());  // another call: the selection stays
    EXPECT_EQ(r.selection.idText(), r.a());
    r.root.deleteFromMenu(r.a());
    // The selection goes to the record page, not to the other call, which is still in the list.
    EXPECT_EQ(r.selection.idText(), QStringLiteral("#record"));
    EXPECT_EQ(r.deleted, (QStringList{r.b(), r.a()}));
}
