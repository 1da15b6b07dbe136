import Zelmor.Island
import QtQuick

// The island's record panel for the history window's record page: the start button, or the
// running recording.
Column {
    id: panels
    required property IslandView view

    IdlePanel {
        objectName: "idlePanel"
        visible: !panels.view.recording
        width: panels.width
        view: panels.view
    }
    RecordingPanel {
        objectName: "recordingPanel"
        visible: panels.view.recording
        width: panels.width
        view: panels.view
    }
}
