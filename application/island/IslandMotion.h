/*
 * Hands QML the two constants of islandSpring() as a singleton's constant properties, so that
 * views can animate with the same values as the C++ code.
 */
#pragma once

#include "IslandShape.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace zelmor {

// The island's spring for its views.
class IslandMotion : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double spring READ spring CONSTANT)
    Q_PROPERTY(double damping READ damping CONSTANT)
public:
    using QObject::QObject;
    double spring() const { return islandSpring().spring; }
    double damping() const { return islandSpring().damping; }
};

}  // namespace zelmor
