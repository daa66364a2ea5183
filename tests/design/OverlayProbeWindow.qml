import QtQuick

Window {
    required property string caption

    width: 100
    height: 40
    color: "transparent"
    visible: false
}
