#pragma once

#include "AppModel.h"

#include <QtQml/qqml.h>

namespace zelmor {

// The application model as a type of the views, so that a view names what it is given and
// qmllint checks what it calls on it. There is one model, made at launch; a view never makes it.
struct AppModelType {
    Q_GADGET
    QML_FOREIGN(zelmor::AppModel)
    QML_NAMED_ELEMENT(AppModel)
    QML_UNCREATABLE("made at launch")
};

}  // namespace zelmor
