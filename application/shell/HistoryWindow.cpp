/*
 * Builds the transcript window's controller and gives it four hosted views, each a QML file paired
 * with the object behind it. Qt parents tie the island view and the page objects to the
 * controller, and the callbacks set at the end carry page changes, hot key states and the storage
 * page's selection between them.
 */
#include "HistoryWindow.h"

#include "IslandLayout.h"
#include "IslandView.h"
#include "SettingsPages.h"
#include "TranscriptWindowController.h"

#include <QtQml/qqmlextensionplugin.h>

// A statically linked QML plugin is registered only if the program imports it by name; these three
// lines do that.
Q_IMPORT_QML_PLUGIN(Zelmor_CorePlugin)
Q_IMPORT_QML_PLUGIN(Zelmor_IslandPlugin)
Q_IMPORT_QML_PLUGIN(Zelmor_SettingsPlugin)

namespace zelmor {

std::unique_ptr<TranscriptWindowController> makeHistoryWindow(AppModel& model) {
    auto window = std::make_unique<TranscriptWindowController>(model);
    TranscriptWindowController* w = window.get();

    // Children of the window's controller, so that they outlive its views.
    auto* layout = new IslandLayout(IslandMetrics{});
    auto* island = new IslandView(model, *layout, w);
    // The view takes the layout by reference, so the layout has to exist first and can be parented
    // only now. As a child it is deleted after the view's own destructor has run.
    layout->setParent(island);
    w->host(QStringLiteral("record"), QUrl(QStringLiteral("qrc:/qt/qml/Zelmor/Island/RecordPanels.qml")), island);

    auto* pages = new SettingsPages(model, w);
    const QString views = QStringLiteral("qrc:/qt/qml/Zelmor/Settings/");
    w->host(QStringLiteral("settings"), QUrl(views + QStringLiteral("SettingsView.qml")), pages->settings());
    w->host(QStringLiteral("storage"), QUrl(views + QStringLiteral("StorageView.qml")), pages->storage());
    w->host(QStringLiteral("trash"), QUrl(views + QStringLiteral("TrashView.qml")), pages->trash());
    pages->storage()->select = [w](const QString& id) { w->selection()->setIdText(id); };
    // With pages as the context object, the connection ends when pages is destroyed, so the
    // captured pointer is not used after that.
    QObject::connect(w->root(), &TranscriptRoot::pageChanged, pages, [w, pages] { pages->pageShown(w->root()->page()); });
    w->onHotKeys = [pages](const HotKeyState& recordKey, const HotKeyState& islandKey) {
        pages->hotKeysRegistered(recordKey, islandKey);
    };
    return window;
}

}  // namespace zelmor
