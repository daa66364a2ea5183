import QtQuick

// Loads the view of a routine's last result; the view reads the result from it, its parent.
Loader {
    property string artifact
}
