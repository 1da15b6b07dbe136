#pragma once

#include "CallSelection.h"
#include "ModelsPage.h"
#include "SidebarModel.h"
#include "TranscriptRoot.h"

#include <QtQml/qqml.h>

namespace zelmor {

// The window's state objects as types of its views, so that a view names what it is given and
// qmllint checks what it reads of it. The window's controller makes them; a view never does.

struct TranscriptRootType {
    Q_GADGET
    QML_FOREIGN(zelmor::TranscriptRoot)
    QML_NAMED_ELEMENT(TranscriptRoot)
    QML_UNCREATABLE("made by the window's controller")
};

struct SidebarModelType {
    Q_GADGET
    QML_FOREIGN(zelmor::SidebarModel)
    QML_NAMED_ELEMENT(SidebarModel)
    QML_UNCREATABLE("made by the window's controller")
};

struct CallSelectionType {
    Q_GADGET
    QML_FOREIGN(zelmor::CallSelection)
    QML_NAMED_ELEMENT(CallSelection)
    QML_UNCREATABLE("made by the window's controller")
};

struct ModelsPageType {
    Q_GADGET
    QML_FOREIGN(zelmor::ModelsPage)
    QML_NAMED_ELEMENT(ModelsPage)
    QML_UNCREATABLE("made by the window's controller")
};

// ModelOffer is the view's name.
struct ModelOfferType {
    Q_GADGET
    QML_FOREIGN(zelmor::ModelOffer)
    QML_NAMED_ELEMENT(ModelOfferState)
    QML_UNCREATABLE("made by the window's controller")
};

}  // namespace zelmor
