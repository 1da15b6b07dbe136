#pragma once

#include "CallSelection.h"
#include "SidebarModel.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <unordered_map>
#include <vector>

namespace zelmor {

struct CallRecord;

// What the history window shows for its selection: the page of the detail column with its width,
// the inspector and its toggle, the sidebar's rows and their menu. It keeps the search text, the
// inspector choice and the rename in progress for the life of the window. Main thread.
class TranscriptRoot : public QObject {
    Q_OBJECT
    Q_PROPERTY(zelmor::SidebarModel* sidebar READ sidebar CONSTANT)
    Q_PROPERTY(zelmor::CallSelection* selection READ selection CONSTANT)
    // "call", "record", "settings", "models", "storage" or "trash".
    Q_PROPERTY(QString page READ page NOTIFY pageChanged)
    // The call the page and the inspector show: its folder name, empty when none.
    Q_PROPERTY(QString callId READ callId NOTIFY pageChanged)
    // Points; 0 for a page of its own width.
    Q_PROPERTY(int pageMaxWidth READ pageMaxWidth NOTIFY pageChanged)
    Q_PROPERTY(bool isCallSelected READ isCallSelected NOTIFY pageChanged)
    Q_PROPERTY(bool showExtras READ showExtras NOTIFY showExtrasChanged)
    Q_PROPERTY(bool inspectorShown READ inspectorShown NOTIFY inspectorShownChanged)
    // The folder name of the call whose title is being edited; empty when none.
    Q_PROPERTY(QString renaming READ renaming WRITE setRenaming NOTIFY renamingChanged)
    // Hover previews of the rows are off while a title is edited.
    Q_PROPERTY(bool previewsEnabled READ previewsEnabled NOTIFY renamingChanged)

public:
    explicit TranscriptRoot(CallSelection* selection, QObject* parent = nullptr);
    ~TranscriptRoot() override;

    SidebarModel* sidebar() { return &sidebar_; }
    CallSelection* selection() const { return selection_; }

    // The whole call list, which the detail and the inspector look in (not the search result).
    void setCalls(std::vector<CallRecord> calls);
    const std::vector<CallRecord>& calls() const { return calls_; }
    // Called by the row menu's delete.
    std::function<void(const CallRecord&)> deleteCall;

    QString page() const { return page_; }
    QString callId() const { return callId_; }
    int pageMaxWidth() const;
    bool isCallSelected() const { return !callId_.isEmpty(); }
    bool showExtras() const { return showExtras_; }
    bool inspectorShown() const { return showExtras_ && isCallSelected(); }
    QString renaming() const { return renaming_; }
    void setRenaming(const QString& id);
    bool previewsEnabled() const { return renaming_.isEmpty(); }

    // The first call of the list with that folder name; null when none.
    const CallRecord* call(const QString& id) const;
    // The page an id shows, as named by the page property.
    QString pageFor(const std::optional<QString>& id) const;

    // The row menu for the rows it was opened on: [] for none or a page entry; otherwise
    // {kind: "rename", text} and, for a call of the list, {kind: "divider"} and
    // {kind: "delete", text: "Удалить · " and its size, icon}.
    Q_INVOKABLE QVariantList menuFor(const QStringList& ids) const;
    // "Переименовать": the row's title turns into its field.
    Q_INVOKABLE void renameFromMenu(const QString& id);
    // The menu's delete, without a question: a selected call gives way to "#record" first,
    // even when the deletion is then refused.
    Q_INVOKABLE void deleteFromMenu(const QString& id);
    // A double-click on a row.
    Q_INVOKABLE void primaryAction(const QString& id);
    // The toolbar toggle.
    Q_INVOKABLE void toggleExtras();
    // The inspector asks to be shown or hidden; kept only while a call is selected.
    Q_INVOKABLE void setInspectorPresented(bool shown);
    // The selection for a clicked sidebar row.
    Q_INVOKABLE void select(const QString& id) { selection_->setIdText(id); }

    static int maxWidthOf(const QString& page);

Q_SIGNALS:
    void pageChanged();
    void showExtrasChanged();
    void inspectorShownChanged();
    void renamingChanged();

private:
    void updatePage();
    void setShowExtras(bool on);

    QPointer<CallSelection> selection_;
    SidebarModel sidebar_;
    std::vector<CallRecord> calls_;
    std::unordered_map<QString, size_t> byId_;  // the first call of each folder name
    QString page_ = QStringLiteral("record");
    QString callId_;
    bool showExtras_ = true;
    bool inspectorWas_ = false;
    QString renaming_;
};

}  // namespace zelmor
