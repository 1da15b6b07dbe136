import Zelmor.Island
import QtQuick

// The island's one spring (response 0.42 s, damping fraction 0.82) in Qt Quick's terms.
SpringAnimation {
    spring: IslandMotion.spring
    damping: IslandMotion.damping
    epsilon: 0.25
}
