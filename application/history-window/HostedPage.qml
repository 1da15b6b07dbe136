import Zelmor.History
import QtQuick

// A view of another module that the window shows: its QML file, loaded with the object it shows
// as its `stateName` property. Nothing while the anchor hosts nothing.
Loader {
    id: hosted
    required property HostedView entry
    property string stateName: "page"

    Component.onCompleted: {
        if (entry)
            setSource(entry.view, {[hosted.stateName]: entry.state})
    }
}
