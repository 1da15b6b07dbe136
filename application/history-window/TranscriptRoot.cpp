/*
 * Derives what the window shows from the selected id: a page name, the shown call's folder name
 * and whether the inspector is visible. Selection changes, a new call list and the inspector
 * toggle all end in updatePage, which compares the result with the last one and signals only
 * differences. The lookup by folder name is rebuilt with the list, before the page is worked out
 * again.
 */
#include "TranscriptRoot.h"

#include "CallRecord.h"
#include "TextHelpers.h"

namespace zelmor {

TranscriptRoot::TranscriptRoot(CallSelection* selection, QObject* parent)
    : QObject(parent), selection_(selection), sidebar_(this) {
    connect(selection, &CallSelection::idChanged, this, &TranscriptRoot::updatePage);
    updatePage();
}

TranscriptRoot::~TranscriptRoot() = default;

void TranscriptRoot::setCalls(std::vector<CallRecord> calls) {
    calls_ = calls;
    byId_.clear();
    // emplace leaves a key that is already there, so of two calls with one folder name the first
    // wins.
    for (size_t i = 0; i < calls_.size(); ++i) byId_.emplace(calls_[i].id(), i);
    sidebar_.setCalls(std::move(calls));
    // A selected call missing from the new list falls back to the "record" page, though the
    // selection keeps its id.
    updatePage();
}

// The pointer leads into calls_ and holds only until the next setCalls.
const CallRecord* TranscriptRoot::call(const QString& id) const {
    const auto found = byId_.find(id);
    return found == byId_.end() ? nullptr : &calls_[found->second];
}

QString TranscriptRoot::pageFor(const std::optional<QString>& id) const {
    if (!id) return QStringLiteral("record");
    if (call(*id)) return QStringLiteral("call");
    static const QStringList pages{QStringLiteral("settings"), QStringLiteral("models"), QStringLiteral("storage"),
                                   QStringLiteral("trash")};
    // "#models" gives "models"; "#record" and unknown ids both end at the last return.
    for (const QString& p : pages)
        if (*id == QLatin1Char('#') + p) return p;
    return QStringLiteral("record");
}

int TranscriptRoot::maxWidthOf(const QString& page) {
    if (page == QLatin1String("settings")) return 720;
    if (page == QLatin1String("models") || page == QLatin1String("storage") || page == QLatin1String("trash"))
        return 820;
    return 0;
}

int TranscriptRoot::pageMaxWidth() const { return maxWidthOf(page_); }

void TranscriptRoot::updatePage() {
    const std::optional<QString>& id = selection_->id();
    const QString page = pageFor(id);
    const QString callId = page == QLatin1String("call") ? *id : QString();
    // Going from one call to another keeps the page "call", so the folder name is compared too.
    if (page != page_ || callId != callId_) {
        page_ = page;
        callId_ = callId;
        Q_EMIT pageChanged();
    }
    if (inspectorShown() != inspectorWas_) {
        inspectorWas_ = inspectorShown();
        Q_EMIT inspectorShownChanged();
    }
}

void TranscriptRoot::setShowExtras(bool on) {
    if (on == showExtras_) return;
    showExtras_ = on;
    Q_EMIT showExtrasChanged();
    updatePage();
}

void TranscriptRoot::setRenaming(const QString& id) {
    if (id == renaming_) return;
    renaming_ = id;
    Q_EMIT renamingChanged();
}

QVariantList TranscriptRoot::menuFor(const QStringList& ids) const {
    if (ids.isEmpty() || CallSelection::isAnchor(ids.first())) return {};
    QVariantList items{QVariantMap{{QStringLiteral("kind"), QStringLiteral("rename")},
                                   {QStringLiteral("text"), QStringLiteral(u"Переименовать")}}};
    if (const CallRecord* c = call(ids.first())) {
        items << QVariantMap{{QStringLiteral("kind"), QStringLiteral("divider")}};
        items << QVariantMap{{QStringLiteral("kind"), QStringLiteral("delete")},
                             {QStringLiteral("text"), QString(QStringLiteral(u"Удалить · ") + fileSizeText(c->bytes))},
                             {QStringLiteral("icon"), QStringLiteral("delete-2")}};
    }
    return items;
}

void TranscriptRoot::renameFromMenu(const QString& id) { setRenaming(id); }

void TranscriptRoot::deleteFromMenu(const QString& id) {
    const CallRecord* c = call(id);
    if (!c) return;
    // A copy, because the selection change or the deletion may lead to setCalls, which would leave
    // c dangling.
    const CallRecord chosen = *c;
    if (selection_->id() == id) selection_->setIdText(QStringLiteral("#record"));
    if (deleteCall) deleteCall(chosen);
}

void TranscriptRoot::primaryAction(const QString& id) {
    if (id.isEmpty() || CallSelection::isAnchor(id)) return;
    setRenaming(id);
}

void TranscriptRoot::toggleExtras() { setShowExtras(!showExtras_); }

void TranscriptRoot::setInspectorPresented(bool shown) {
    // Without a call the request is dropped, so a panel that closes with its page doesn't
    // overwrite the user's choice.
    if (isCallSelected()) setShowExtras(shown);
}

}  // namespace zelmor
