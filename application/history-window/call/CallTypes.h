#pragma once

#include "CallExtras.h"
#include "CallPage.h"
#include "CallPlayer.h"
#include "TurnList.h"

#include <QtQml/qqml.h>

namespace zelmor {

// The call page's state objects as types of its views, so that a view names what it is given
// and qmllint checks what it reads of it. The history window makes them; a view never does.

struct CallPageType {
    Q_GADGET
    QML_FOREIGN(zelmor::CallPage)
    QML_NAMED_ELEMENT(CallPage)
    QML_UNCREATABLE("made by the history window")
};

struct CallExtrasType {
    Q_GADGET
    QML_FOREIGN(zelmor::CallExtras)
    QML_NAMED_ELEMENT(CallExtras)
    QML_UNCREATABLE("made by the history window")
};

struct CallPlayerType {
    Q_GADGET
    QML_FOREIGN(zelmor::CallPlayer)
    QML_NAMED_ELEMENT(CallPlayer)
    QML_UNCREATABLE("made by the call page")
};

struct TurnListType {
    Q_GADGET
    QML_FOREIGN(zelmor::TurnList)
    QML_NAMED_ELEMENT(TurnList)
    QML_UNCREATABLE("made by the call page")
};

}  // namespace zelmor
