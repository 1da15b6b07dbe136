#pragma once

#include "SettingsPage.h"
#include "StoragePage.h"
#include "TrashPage.h"

#include <QtQml/qqml.h>

namespace zelmor {

// The three pages as types of their views, so that a view names the page it shows and qmllint
// checks what it reads of it. The window makes the pages; a view never does.

struct SettingsPageType {
    Q_GADGET
    QML_FOREIGN(zelmor::SettingsPage)
    QML_NAMED_ELEMENT(SettingsPage)
    QML_UNCREATABLE("made by the history window")
};

struct StoragePageType {
    Q_GADGET
    QML_FOREIGN(zelmor::StoragePage)
    QML_NAMED_ELEMENT(StoragePage)
    QML_UNCREATABLE("made by the history window")
};

struct TrashPageType {
    Q_GADGET
    QML_FOREIGN(zelmor::TrashPage)
    QML_NAMED_ELEMENT(TrashPage)
    QML_UNCREATABLE("made by the history window")
};

}  // namespace zelmor
