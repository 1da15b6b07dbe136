#pragma once


#include <QDateTime>
#include <QString>
#include <vector>

// Deleted calls wait in the folder ".Trash" of the recordings root, each stamped with a
// deleted.json, until the user restores or erases them or they are older than the retention
// period. Everything lives on disk. Every move on disk never replaces an existing item, and no
// link in the trash is ever followed: a link entry is removed as a link, never its target.
//
// Failures are ZelmorError: one of the sentences below, or the system's own text of a failed
// file operation followed by the path.
namespace zelmor {
struct TrashedCall;
}

namespace zelmor::CallTrash {

inline constexpr int retentionDays = 30;

// ".Trash" in the recordings root.
QString folder();

// Stamps the call folder with the current time and moves it into the trash (making the trash
// folder first). "В корзине уже есть запись с таким именем" when the name is taken there; a
// failed stamp moves nothing, a failed move takes the stamp back. A call folder that is a link
// is refused.
void move(const QString& callFolder);
// Moves a trashed call back into the recordings root and drops its stamp (a stamp that cannot be
// removed stays: the restore has succeeded). "В истории уже есть запись с таким именем" when the
// name is taken there.
void restore(const QString& trashedFolder);
// Removes a trashed call for good: it must lie directly in the trash folder and have a readable
// stamp, else "Этой записи нет в корзине" and nothing is removed. A link entry there is removed
// as a link. The folder first takes a private name that the list skips while it is removed; a
// removal that fails partway gives the folder its name back, with its meta.json and stamp (they
// go last), so that the call stays listed to be erased again.
void erase(const QString& trashedFolder);
// The trashed calls with a readable stamp, latest deletion first (equal times in the folder's
// order). Never fails: a missing trash is empty, entries that are no call are left out.
std::vector<TrashedCall> list();
// Erases every trashed call deleted more than the retention period before `now`. Each one's
// stamp is read again just before its removal, so a call restored and deleted again meanwhile
// stays. Failures are logged ("Zelmor: корзина: " and the error) and the others go on.
void purge(const QDateTime& now);
// The same over entries listed earlier.
void purge(const QDateTime& now, const std::vector<TrashedCall>& listed);

}  // namespace zelmor::CallTrash
