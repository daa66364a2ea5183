import QtQuick

// A place in the chat card for an item made elsewhere: while given, the item is shown here and
// fills the slot, and the slot takes the item's natural size. An item taken back leaves the slot
// at once, even if it is only destroyed later.
Item {
    id: slot

    property Item item: null

    implicitWidth: item ? item.implicitWidth : 0
    implicitHeight: item ? item.implicitHeight : 0
    visible: item !== null

    property Item shownItem: null
    onItemChanged: show()
    Component.onCompleted: show()

    function show() {
        if (shownItem === item)
            return
        if (shownItem && shownItem.parent === slot) {
            shownItem.anchors.fill = undefined
            shownItem.parent = null
        }
        shownItem = item
        if (item) {
            item.parent = slot
            item.anchors.fill = slot
        }
    }
}
